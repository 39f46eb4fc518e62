"""The settings under ``tessellon`` that the plug-ins accept, the defaults
they fill in, and the warning about any other one.

A plug-in accepts every keyword parameter of the module function it calls
(``tessellon.ext_pillar`` or ``tessellon.top``, read from its signature)
except those the plug-in fills in itself, the keywords the module reads
from ``**kwargs`` (which no signature shows), and the plug-ins' own
settings. Any other key is passed on, and the module ignores it, so a
misspelt setting (``class_mapping`` for ``class_mappings``) would change
the answers without a word: each plug-in logs one warning per unknown key
and process, naming the key and the nearest accepted one.

Unless the settings say otherwise, the plug-ins turn the cache on and give
each call a share of the cores: the cores the master process may run on
divided among its worker processes (the master's ``worker_threads``), at
least one thread, so that every worker loading at once keeps the machine
busy without crowding it. The thread count never changes an answer.

The keys already warned about must outlive the plug-in modules, which Salt
executes again for every loader it builds; so the plug-ins load this file
once per process (see ``_shared_module`` in either plug-in) and keep it in
``sys.modules``.
"""

import difflib
import inspect
import os

# Read by the module functions from **kwargs, by function name: the cache
# switches, the opt-ins that let a broken node spare the others, the thread
# count, and a keyword that ext_pillar documents as accepted and ignored.
MODULE_KEYWORDS = {
    "ext_pillar": (
        "cache",
        "cache_validation",
        "skip_failed_nodes",
        "skip_failed_query_renders",
        "threads",
        "propagate_pillar_data_to_layrix",
    ),
    "top": ("cache", "cache_validation", "skip_failed_nodes", "skip_failed_query_renders", "threads"),
}

# Handled by the plug-ins themselves and not passed on.
PLUGIN_SETTINGS = ("cache_budget",)

# The master's worker_threads when its configuration names none.
MASTER_WORKER_THREADS = 5

UNKNOWN_SETTING = "unknown setting '{key}' under {section} tessellon is ignored; {hint}"
NEAREST_HINT = "did you mean '{nearest}'?"
LIST_HINT = "the settings are: {settings}"

_warned = set()  # (section, key) pairs already logged in this process
_accepted = {}  # (function, filled) -> the accepted settings


def accepted_settings(function, filled):
    """The settings a plug-in calling `function` accepts, in the order of
    its signature, then the module's extra keywords and the plug-ins' own
    settings; `filled` names the parameters the plug-in passes itself."""
    cache_key = (function, tuple(filled))
    if cache_key not in _accepted:
        parameters = inspect.signature(function).parameters.values()
        named = [p.name for p in parameters if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
        settings = [name for name in named if name not in filled]
        _accepted[cache_key] = tuple(settings) + MODULE_KEYWORDS[function.__name__] + PLUGIN_SETTINGS
    return _accepted[cache_key]


def unknown_setting_text(section, key, accepted):
    nearest = difflib.get_close_matches(key, accepted, n=1)
    if nearest:
        hint = NEAREST_HINT.format(nearest=nearest[0])
    else:
        hint = LIST_HINT.format(settings=", ".join(accepted))
    return UNKNOWN_SETTING.format(key=key, section=section, hint=hint)


def warn_unknown_settings(log, section, settings, accepted):
    """Logs on `log` a warning for each key of `settings` that is not in
    `accepted`, unless one was logged for it under `section` before."""
    for key in settings:
        key = str(key)
        if key in accepted or (section, key) in _warned:
            continue
        _warned.add((section, key))
        log.warning(unknown_setting_text(section, key, accepted), stacklevel=2)


def available_cores():
    """The cores this process may run on (its CPU affinity), at least 1."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # no affinity on this system: every core
        return os.cpu_count() or 1


def default_threads(master_opts):
    """The threads of a call whose settings name none: this process's share
    of the cores among the master's `worker_threads` processes, at least 1."""
    workers = int(master_opts.get("worker_threads", MASTER_WORKER_THREADS))
    return max(1, available_cores() // max(1, workers))


def module_keywords(settings, master_opts):
    """The keywords for the module function and the cache budget to hand
    to ``tessellon.cache_budget`` (None when the settings name none):
    `settings` without the plug-ins' own, with the cache on and the threads
    of default_threads unless they say otherwise (``threads: null`` is
    not saying)."""
    keywords = dict(settings)
    keywords.setdefault("cache", True)
    if keywords.get("threads") is None:
        keywords["threads"] = default_threads(master_opts)
    return keywords, keywords.pop("cache_budget", None)
