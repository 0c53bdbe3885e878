"""Package index client of the host application (stand-in)."""


class PackageIndexClient:
    """Answers index queries for the dependency resolver."""

    def __init__(self, settings_manager):
        self.settings_manager = settings_manager

    async def get_dependencies(self, name, version):
        raise LookupError(f"no index configured for {name}=={version}")

    async def get_versions(self, name):
        raise LookupError(f"no index configured for {name}")

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None
