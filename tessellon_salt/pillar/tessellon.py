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
    settings.setdefault("cache", True)
    if "pillarenv" not in settings:
        settings["pillarenv"] = __opts__.get("pillarenv")  # noqa: F821 (set by Salt's loader)
    return tessellon.ext_pillar(minion_id, pillar, **settings)
