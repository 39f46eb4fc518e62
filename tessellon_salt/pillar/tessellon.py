"""External pillar from a tessellon inventory.

Master configuration::

    ext_pillar:
      - tessellon:
          inventory_base_uri: /srv/layrix

Every setting under ``tessellon`` goes to ``tessellon.ext_pillar`` as a
keyword argument of the same name. Unless the settings name a ``pillarenv``,
the pillarenv that the minion asked for is passed on; it only takes effect
with ``allow_adapter_env_override: True``. An inventory error propagates as
an exception, which Salt reports in the pillar's ``_errors`` list; its text
carries the whole cause chain on one line (for a YAML error: the file, line
and column), since Salt shows only ``str(exc)``.

The plug-in asks for the cache (``cache: True``) unless the settings say
otherwise: each master worker process then keeps the inventory it read and
re-reads only the files that changed, answering exactly as a fresh read
would. ``cache: False`` reads the whole inventory on every call.
``cache_validation`` chooses how a cached call learns of changes: ``stat``
(the default) walks the inventory and stats every file on each call;
``watch`` uses inotify and touches the file system only after a change
(local file systems only: remote changes on a network file system are not
reported, use ``stat`` there)::

    ext_pillar:
      - tessellon:
          inventory_base_uri: /srv/layrix
          cache_validation: watch

``cache_budget`` (bytes, 0 or more) bounds the merged nodes that the cache
of each worker process keeps, for all its inventories together (the least
recently used are dropped first and merged again when asked for); it is
handed to ``tessellon.cache_budget`` before each call and is not passed on
as a keyword. Left out, the budget in force stays (the module's default is
4 MiB).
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


def ext_pillar(minion_id, pillar, **kwargs):
    settings = dict(kwargs)
    settings.setdefault("cache", True)
    budget = settings.pop("cache_budget", None)
    if "pillarenv" not in settings:
        settings["pillarenv"] = __opts__.get("pillarenv")  # noqa: F821 (set by Salt's loader)
    try:
        if budget is not None:
            tessellon.cache_budget(budget)
        return tessellon.ext_pillar(minion_id, pillar, **settings)
    except Exception as exc:
        raise_on_one_line(exc)
