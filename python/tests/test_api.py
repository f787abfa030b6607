"""The public names are documented, and windows only take their own calls."""

import inspect

import pytest

import stripchart


def public_members(obj):
    for name, member in inspect.getmembers(obj):
        if not name.startswith("_") and (inspect.isroutine(member) or isinstance(member, property)
                                         or type(member).__name__ == "instancemethod"):
            yield name, member


def test_every_public_name_has_a_docstring():
    missing = []
    for name in stripchart.__all__:
        obj = getattr(stripchart, name)
        if isinstance(obj, int) or not (inspect.isclass(obj) or inspect.isroutine(obj)):
            continue  # status codes and type aliases
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(obj):
            missing += [f"{name}.{m}" for m, member in public_members(obj)
                        if m not in dir(Exception) and not (member.__doc__ or "").strip()]
    assert missing == []


def test_a_window_takes_only_its_own_calls():
    with stripchart.Chart(output="c.prn") as chart:
        event, text = chart.event(0.1), chart.text(0.2)
        with pytest.raises(TypeError):
            stripchart.Trace.post(event, 1.0)
        with pytest.raises(TypeError):
            stripchart.Title.set(text, "caption")
        assert not hasattr(event, "set_range")
