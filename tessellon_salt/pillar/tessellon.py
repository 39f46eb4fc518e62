"""External pillar from a tessellon inventory.

Master configuration::

    ext_pillar:
      - tessellon:
          inventory_base_uri: /srv/layrix

Every setting under ``tessellon`` goes to ``tessellon.ext_pillar`` as a
keyword argument of the same name. Unless the settings name a ``pillarenv``,
the pillarenv that the minion asked for is passed on; it only takes effect
with ``allow_adapter_env_override: True``. An inventory error propagates as
an exception, which Salt reports in the pillar's ``_errors`` list.
"""

try:
    import tessellon
except ImportError as exc:  # reported by __virtual__, so Salt says why
    tessellon = None
    _IMPORT_ERROR = str(exc)


def __virtual__():
    if tessellon is None:
        return False, "the tessellon module cannot be imported: " + _IMPORT_ERROR
    return True


def ext_pillar(minion_id, pillar, **kwargs):
    settings = dict(kwargs)
    if "pillarenv" not in settings:
        settings["pillarenv"] = __opts__.get("pillarenv")  # noqa: F821 (set by Salt's loader)
    return tessellon.ext_pillar(minion_id, pillar, **settings)
