"""Stand-in for the host application's top-level package."""
