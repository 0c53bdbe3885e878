"""The stand-in host's resolve command: requirements in, a resolution report out."""
