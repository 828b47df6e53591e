"""The type stub says what the module does: every public method of Board, the
records' fields in the console's order, and the setters' keyword arguments
as the console's argument table names them."""

import ast
import os

import orvel

STUB = os.path.join(os.path.dirname(orvel.__file__), "__init__.pyi")

# setter or getter with arguments -> the console command whose arguments it takes
COMMANDS = {
    "set_csi_config": "scsicng", "set_sensor_mode": "ssensorinfo", "camera_info": "gcaminfo",
    "network": "gnet", "active_network": "gactvnet", "set_network": "snet",
    "set_network_manual": "snetman", "set_network_dhcp_server": "snetdhcps",
    "stream_params": "gstream", "set_stream_params": "sstreamparam", "set_stream": "setstream",
    "set_streaming": "starts", "set_fast_encoding": "fastenc", "fast_encoding": "gfastenc",
    "set_encoding_quality": "sencqialty", "encoding_quality": "gencqialty",
    "set_frame_rate": "sfrmrate", "frame_rate": "gfrmrate", "storage": "storage",
    "record": "record", "cyclic_trigger": "cyclictrigger", "set_data_source": "sdatasrc",
    "data_source": "gdatasrc", "format_device": "format_device", "sony": "sonybrx",
}


def stub_classes():
    tree = ast.parse(open(STUB).read())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def test_stub_names_every_method_of_board():
    board = stub_classes()["Board"]
    stubbed = {f.name for f in board.body if isinstance(f, ast.FunctionDef)}
    public = {m for m in dir(orvel.Board) if not m.startswith("_")}
    assert public - stubbed == set()
    assert stubbed - public - {"__enter__", "__exit__"} == set()


def test_stub_records_have_the_stored_fields_in_order():
    classes = stub_classes()
    for name in set(orvel._RECORD_NAMES.values()):
        fields = [s.target.id for s in classes[name].body if isinstance(s, ast.AnnAssign)]
        assert fields == list(getattr(orvel, name)._fields), name


def test_stub_arguments_are_the_consoles():
    board = stub_classes()["Board"]
    for f in board.body:
        if isinstance(f, ast.FunctionDef) and f.name in COMMANDS:
            names = [a.arg for a in f.args.args[1:] + f.args.kwonlyargs]
            assert names == orvel._orvel._arguments(COMMANDS[f.name]), f.name
