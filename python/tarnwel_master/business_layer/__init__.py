"""Stand-in for the host application's business layer."""
