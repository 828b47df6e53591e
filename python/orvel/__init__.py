"""The Orvel board from Python.

    import orvel
    with orvel.Board.udp("10.0.0.7") as board:
        print(board.version().version)

Every method of Board runs the board's own exchanges, with the same truth rules
as orvel-test: a value returned is the board's answer to this very request;
silence, a refusal or a wrong reply raises an orvel.Error instead.
"""

import collections
import datetime as _datetime


class Error(Exception):
    """Every failure of an exchange with a board.

    function: the function number of the request (0 when none applies);
    request: the request's bytes as sent (b"" when nothing was sent).
    """

    def __init__(self, message, function=0, request=b""):
        super().__init__(message)
        self.function = function
        self.request = bytes(request)

    def __str__(self):
        text = super().__str__()
        if self.function:
            text += " (function %d" % self.function
            if self.request:
                text += ", request " + self.request.hex(" ")
            text += ")"
        return text


class NoAnswer(Error):
    """The board did not answer the request in any of its waits."""


class Refused(Error):
    """The board refused the request with a NAK."""


class BadReply(Error):
    """The board's reply is not the answer asked for: wrong, cut short, or an ACK
    where data was asked for."""


class ArgumentError(Error):
    """An argument the request cannot carry; nothing was sent."""


class UpdateFailed(Error):
    """A firmware update failed; step says where: "upload", "install" or "status"."""

    def __init__(self, message, function=0, request=b"", step=""):
        super().__init__(message, function, request)
        self.step = step


# Record types: the field names are those of the tool's stored results
# ("name = gnet 0" then name.ip, name.mask, ...), in the same order.
_RECORD_NAMES = {
    "gversion": "Version",
    "gdate": "Date",
    "glistcam": "CameraType",
    "gcsicng": "CsiConfig",
    "glistsensorinfo": "SensorMode",
    "gsensorinfo": "SensorMode",
    "gnet": "Network",
    "gactvnet": "ActiveNetwork",
    "gcaminfo": "CameraInfo",
    "gchinfo": "CameraInfo",
    "gstream": "StreamParams",
    "gfastenc": "FastEncoding",
    "gencqialty": "EncodingQuality",
    "gfrmrate": "FrameRate",
    "storage": "Storage",
    "muxstat": "MuxState",
    "gdatasrc": "DataSource",
    "sysinfo": "SystemInfo",
    "temperature": "Temperature",
    "sonybrx": "CameraResponse",
}

from . import _orvel  # noqa: E402  (the exceptions above must exist first)
from ._orvel import Board, discover, trace_lines, set_trace_keep, clear_trace  # noqa: E402,F401

_RECORD_TYPES = {}
for _command, _name in _RECORD_NAMES.items():
    if _name in globals():
        _RECORD_TYPES[_command] = globals()[_name]
        continue
    _fields = [f for f, _kind in _orvel._result_fields()[_command]]
    _type = collections.namedtuple(_name, _fields)
    _type.__module__ = __name__
    _type.__doc__ = "%s(%s): what the board answered." % (_name, ", ".join(_fields))
    globals()[_name] = _type
    _RECORD_TYPES[_command] = _type


def _date_as_datetime(self):
    """The board's clock as a datetime.datetime."""
    return _datetime.datetime(self.year, self.month, self.day, self.hour, self.minute, self.second)


Date.datetime = property(_date_as_datetime)  # noqa: F821


def _make_record(command, values):
    return _RECORD_TYPES[command](**values)


__all__ = [
    "Board", "discover", "trace_lines", "set_trace_keep", "clear_trace",
    "Error", "NoAnswer", "Refused", "BadReply", "ArgumentError", "UpdateFailed",
] + sorted(set(_RECORD_NAMES.values()))
