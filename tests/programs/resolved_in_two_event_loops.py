"""A host that never closes the resolver's index client and runs each
resolution with its own asyncio.run: resolves the same request twice
against the example index served on 127.0.0.1 from `index` (with the
server of the `examples` folder), drops the resolver and collects. Warnings
are errors here; unclosed sessions or connections show on standard error,
which the test reads. Reports each resolution's success, package count and
errors, then "resolved twice"."""

import asyncio
import gc
import sys
import threading
import warnings

from programs.channel import arguments, report


def main(examples, index):
    warnings.simplefilter("error")
    sys.path.insert(0, examples)
    import serve_index
    from tarnwel_master.business_layer.dependency_resolver import DependencyResolver, PackageSpec

    server = serve_index.make_server(serve_index.simple_api_pages(index))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    resolver = DependencyResolver({"package_index_url": f"http://127.0.0.1:{server.server_address[1]}/simple/"})
    for _ in range(2):
        result = asyncio.run(resolver.resolve([PackageSpec("requests", "2.31.0")]))
        report([result.success, len(result.packages), result.errors])
    del resolver
    gc.collect()
    report("resolved twice")


if __name__ == "__main__":
    main(**arguments())
