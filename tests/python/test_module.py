import tessellon


def test_module_docstring_opens_with_its_title():
    assert tessellon.__doc__.startswith("The `tessellon` Python module.\n\nUsage from Python:\n")


def test_module_lists_its_members_in_all():
    assert isinstance(tessellon.__all__, list)
    for name in tessellon.__all__:
        assert hasattr(tessellon, name)
