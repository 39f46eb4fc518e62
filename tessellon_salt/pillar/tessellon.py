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
1 MiB).

``threads`` (0 or more) is how many threads a call may use to read and
merge the inventory; 0 means every core this process may run on, 1 starts
no thread. Left out (or null), each call takes its worker's share of the
cores: the cores the master process may run on divided by the master's
``worker_threads`` option (5 unless set), at least 1, so that the workers
loading at once do not crowd the machine. It is passed on as a keyword and
never changes an answer::

    ext_pillar:
      - tessellon:
          inventory_base_uri: /srv/layrix
          threads: 2

``skip_failed_nodes: True`` leaves a node that fails to merge out of the
exports that queries read, with a warning, instead of failing the pillar
of every node holding a query; ``skip_failed_query_renders: True`` drops
an entry whose query fails to render. Both are off unless set and are
passed on as keywords.

Any other key under ``tessellon`` is passed on and ignored by the module,
so a misspelt setting would go unnoticed: the plug-in logs a warning on its
own logger, once per key and worker process, naming the key and the nearest
accepted setting::

    unknown setting 'class_mapping' under ext_pillar tessellon is ignored; did you mean 'class_mappings'?
"""

import importlib.util
import logging
import os
import sys

try:
    import tessellon
except ImportError as exc:  # reported by __virtual__, so Salt says why
    tessellon = None
    _IMPORT_ERROR = str(exc)


def __virtual__():
    if tessellon is None:
        return False, "the tessellon module cannot be imported: " + _IMPORT_ERROR
    return True


def _shared_module(name):
    """The plug-in package's file `name`.py, executed once per process.

    Salt loads this file by its path, not as part of the tessellon_salt
    package (with module_dirs the package is not importable at all), and
    executes it again for every loader it builds; the shared files are read
    by path too, from the folder above, and kept in sys.modules so that
    what they hold lasts as long as the process."""
    qualified = "tessellon_salt." + name
    module = sys.modules.get(qualified)
    if module is None:
        path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), name + ".py")
        spec = importlib.util.spec_from_file_location(qualified, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module = sys.modules.setdefault(qualified, module)
    return module


messages = _shared_module("messages")
plugin_settings = _shared_module("settings")
log = logging.getLogger(__name__)


def ext_pillar(minion_id, pillar, **kwargs):
    accepted = plugin_settings.accepted_settings(tessellon.ext_pillar, ("minion_id", "pillar"))
    plugin_settings.warn_unknown_settings(log, "ext_pillar", kwargs, accepted)
    master_opts = __opts__  # noqa: F821 (set by Salt's loader)
    settings, budget = plugin_settings.module_keywords(kwargs, master_opts)
    if "pillarenv" not in settings:
        settings["pillarenv"] = master_opts.get("pillarenv")
    try:
        if budget is not None:
            tessellon.cache_budget(budget)
        return tessellon.ext_pillar(minion_id, pillar, **settings)
    except Exception as exc:
        messages.raise_on_one_line(exc)
