"""One-line error messages for Salt.

Salt reports a failing ext_pillar as ``str(exc)`` in the pillar's
``_errors`` list and a failing master_tops call as one log line, so the
causes that the tessellon module chains under ``__cause__`` (the file, line
and column of a YAML error, for one) would be lost, and so would the notes
(``__notes__``) that say where to look: the node, the file and line, the
parameter path. ``one_line`` joins the text of the exception and of each
cause, in that order, with ": ", adds the exception's notes in brackets,
separated by "; ", and folds line breaks and runs of blanks inside each
text into single blanks.

Salt loads the plug-ins by file name, not as modules of this package, so
they load this file by its path, from the folder above their own; it
imports nothing.
"""


def one_line(exc):
    first = exc
    texts = []
    seen = set()
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        text = " ".join(str(exc).split())
        if text:
            texts.append(text)
        exc = exc.__cause__
    composed = ": ".join(texts)
    notes = [" ".join(str(note).split()) for note in notes_of(first)]
    notes = [note for note in notes if note]
    if notes:
        composed += " [" + "; ".join(notes) + "]"
    return composed


def notes_of(exc):
    notes = getattr(exc, "__notes__", None)
    return notes if isinstance(notes, (list, tuple)) else []


def raise_on_one_line(exc):
    """Raises ``exc`` again; when it has causes or notes, as an exception of
    the same type whose text is ``one_line(exc)``, chained to ``exc``."""
    if exc.__cause__ is None and not notes_of(exc):
        raise exc
    try:
        composed = type(exc)(one_line(exc))
    except Exception:  # a type that does not take one message
        composed = RuntimeError(one_line(exc))
    raise composed from exc
