"""Enumerations that numpy arrays hold as integer codes."""

import enum


class RangeStatus(enum.IntEnum):
    """Where a reading lies against the calibrated range.

    The status arrays of Camera.points hold these codes (int8); compare them
    with the members (``status == RangeStatus.ABOVE_RANGE``). Above and below
    range are results, not errors.
    """

    IN_RANGE = 0
    ABOVE_RANGE = 1
    BELOW_RANGE = 2
    HELD = 3  # the camera held its measurement for the frame (temperature NaN)

    # Printed by name, as the compiled enumerations (Unit, CalibForm) are:
    # an IntEnum would otherwise print as its bare number.
    def __str__(self) -> str:
        return f"{type(self).__name__}.{self.name}"

    def __format__(self, format_text: str) -> str:
        return format(str(self), format_text)

    @property
    def text(self) -> str:
        """"in range", "above range", "below range" or "held"."""
        return self.name.lower().replace("_", " ")
