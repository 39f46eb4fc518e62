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
``skip_failed_nodes`` and ``skip_failed_query_renders`` are passed on as
keywords: with them a failing node is left out with a warning instead of
failing the queries of every other node. ``threads`` is passed on as a
keyword too: the threads a call may use to read and merge (0: every core
the master process may run on); left out or null, the cores the master
process may run on divided by the master's ``worker_threads`` (5 unless
set), at least 1. It never changes an answer.

Any other key under ``tessellon`` is passed on and ignored by the module;
the plug-in logs a warning on its own logger, once per key and worker
process, naming the key and the nearest accepted setting ("unknown setting
'class_mapping' under master_tops tessellon is ignored; did you mean
'class_mappings'?").

An inventory error propagates as an exception whose text carries the whole
cause chain on one line; Salt logs it on the master.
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


def top(**kwargs):
    minion_opts = kwargs["opts"]
    master_opts = __opts__  # noqa: F821 (set by Salt's loader)
    entry = master_opts["master_tops"].get("tessellon") or {}
    accepted = plugin_settings.accepted_settings(tessellon.top, ("minion_id",))
    plugin_settings.warn_unknown_settings(log, "master_tops", entry, accepted)
    settings, budget = plugin_settings.module_keywords(entry, master_opts)
    if "pillarenv" not in settings:
        settings["pillarenv"] = minion_opts.get("pillarenv")
    try:
        if budget is not None:
            tessellon.cache_budget(budget)
        return tessellon.top(minion_id=minion_opts["id"], **settings)
    except Exception as exc:
        messages.raise_on_one_line(exc)
