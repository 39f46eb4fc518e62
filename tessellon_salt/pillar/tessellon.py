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
    if "pillarenv" not in settings:
        settings["pillarenv"] = __opts__.get("pillarenv")  # noqa: F821 (set by Salt's loader)
    try:
        return tessellon.ext_pillar(minion_id, pillar, **settings)
    except Exception as exc:
        raise_on_one_line(exc)
