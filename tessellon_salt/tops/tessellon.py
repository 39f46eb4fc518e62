"""master_tops from a tessellon inventory.

Master configuration::

    master_tops:
      tessellon:
        inventory_base_uri: /srv/layrix

The settings under ``tessellon`` go to ``tessellon.top`` as keyword
arguments; the minion id comes from the minion's options that Salt passes
as ``opts``. Unless the settings name a ``pillarenv``, the minion's own
pillarenv is passed on (effective only with
``allow_adapter_env_override: True``). The result maps the node's
environment to its applications: ``{environment: [application, ...]}``.

As with the external pillar, the cache is on unless ``cache: False`` is
set, ``cache_validation`` (``stat``, the default, or ``watch``) chooses
how a cached call learns that files changed, and ``cache_budget`` (bytes)
bounds the merged nodes each worker's cache keeps (handed to
``tessellon.cache_budget``, not passed on as a keyword).

An inventory error propagates as an exception whose text carries the whole
cause chain on one line; Salt logs it on the master.
"""

import os
import runpy

try:
    import tessellon
except ImportError as exc:  # reported by __virtual__, so Salt says why
    tessellon = None
    _IMPORT_ERROR = str(exc)


def __virtual__():
    if tessellon is None:
        return False, "the tessellon module cannot be imported: " + _IMPORT_ERROR
    return True


# Salt loads this file by its path, not as part of the tessellon_salt package
# (with module_dirs the package is not importable at all): the shared
# messages.py is read the same way, from the folder above.
raise_on_one_line = runpy.run_path(os.path.join(os.path.dirname(os.path.dirname(__file__)), "messages.py"))[
    "raise_on_one_line"
]


def top(**kwargs):
    minion_opts = kwargs["opts"]
    settings = dict(__opts__["master_tops"].get("tessellon") or {})  # noqa: F821 (set by Salt's loader)
    settings.setdefault("cache", True)
    budget = settings.pop("cache_budget", None)
    if "pillarenv" not in settings:
        settings["pillarenv"] = minion_opts.get("pillarenv")
    try:
        if budget is not None:
            tessellon.cache_budget(budget)
        return tessellon.top(minion_id=minion_opts["id"], **settings)
    except Exception as exc:
        raise_on_one_line(exc)
