"""Salt plug-in for the tessellon inventory engine.

Salt finds this package through its ``salt.loader`` entry point and loads
``pillar/tessellon.py`` (the external pillar) and ``tops/tessellon.py`` (the
master_tops interface) from it. Salt imports every ``salt.loader`` entry
point when it builds any loader, so this file imports nothing; and no other
folder in this package may be named after a Salt loader type, or Salt would
load its files as modules of that type.
"""
