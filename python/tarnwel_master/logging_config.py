"""Logging set-up of the host application (stand-in)."""

import logging


def get_logger(name):
    """Return the logger for a module of the application."""
    return logging.getLogger(name)


def setup_logging_subprocess():
    """Configure logging in a worker process: plain messages on standard error."""
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
