# Type stub of the orvel module: the board's operations, their records and errors.
import datetime
from typing import Callable, List, NamedTuple, Optional

class Error(Exception):
    function: int
    request: bytes
    def __init__(self, message: str, function: int = ..., request: bytes = ...) -> None: ...

class NoAnswer(Error): ...
class Refused(Error): ...
class BadReply(Error): ...
class ArgumentError(Error): ...

class UpdateFailed(Error):
    step: str
    def __init__(
        self, message: str, function: int = ..., request: bytes = ..., step: str = ...
    ) -> None: ...

class Version(NamedTuple):
    version: str

class Date(NamedTuple):
    date: str
    year: int
    month: int
    day: int
    hour: int
    minute: int
    second: int
    @property
    def datetime(self) -> datetime.datetime: ...

class CameraType(NamedTuple):
    csi: int
    camera: int
    camera_name: str

class CsiConfig(NamedTuple):
    csi0_config: int
    csi1_config: int

class SensorMode(NamedTuple):
    sensor: int
    mode: int
    selected: int
    width: int
    height: int
    frame_rate: int

class Network(NamedTuple):
    ip: str
    mask: str
    gateway: str
    subnet: str
    min_subnet: str
    max_subnet: str
    interface: int
    usb_type: int
    enabled: int
    mode: int

class ActiveNetwork(NamedTuple):
    active: int
    mac: str
    ip: str
    interface: int

class CameraInfo(NamedTuple):
    camera: int
    device_type: int
    device_index: int
    channel: int
    video_state: int
    video_mode: int
    frame_rate: int
    device_id: int
    format: int
    width: int
    height: int
    ip: str
    port: int

class StreamParams(NamedTuple):
    destination: str
    port: int
    mux: int
    auto_bits: int
    video_channel: int
    audio_channel: int
    data_channel: int
    protocol: int
    display: int

class FastEncoding(NamedTuple):
    kbitrate: int
    frame_rate: int
    width: int
    height: int
    mux: int

class EncodingQuality(NamedTuple):
    bitrate: int
    encoding_mode: int
    gop: int
    mux: int

class FrameRate(NamedTuple):
    time_lapse: int
    frame_rate_mode: int
    mux: int

class Storage(NamedTuple):
    free_kb: int
    total_kb: int
    partition_kb: int
    used_kb: int
    device: int
    device_name: str
    device_status: int
    format: int

class MuxState(NamedTuple):
    mux: int
    mux_state: int

class DataSource(NamedTuple):
    ip: str
    port: int
    source: int
    source_type: int
    protocol: int
    uart: int
    baud_rate: int
    flow_control: int
    record_option: int

class SystemInfo(NamedTuple):
    board_version: str
    cpu_type: str
    cpu_count: int
    cpu_speed: int
    build_date: str
    suve_version: str
    kemo_version: int
    fpga: int
    ip_text: str
    mac_text: str
    camera_interface: int
    board_name: str

class Temperature(NamedTuple):
    temperature: int

class CameraResponse(NamedTuple):
    camera_response: str

Progress = Callable[[str, int, int], object]

class Board:
    @staticmethod
    def udp(address: str, timeout: float = 1.0, tries: int = 3) -> Board: ...
    @staticmethod
    def serial(path: str, timeout: float = 1.0, tries: int = 3) -> Board: ...
    @property
    def address(self) -> str: ...
    @property
    def is_serial(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Board: ...
    def __exit__(self, *args: object) -> None: ...
    # System
    def version(self) -> Version: ...
    def date(self) -> Date: ...
    def set_date(self, when: datetime.datetime) -> None: ...
    def reboot(self) -> None: ...
    def update(self, path: str, progress: Optional[Progress] = None) -> None: ...
    def update_status(self) -> int: ...
    # Cameras, sensors, CSI ports
    def camera_types(self) -> List[CameraType]: ...
    def csi_config(self) -> CsiConfig: ...
    def set_csi_config(self, *, csi0_cam: int, csi1_cam: int) -> None: ...
    def sensor_modes(self) -> List[SensorMode]: ...
    def selected_sensor_modes(self) -> List[SensorMode]: ...
    def set_sensor_mode(self, *, dev_num: int, mode_index: int) -> None: ...
    def camera_info(self, id: int = 0) -> CameraInfo: ...
    def channels(self) -> List[CameraInfo]: ...
    # Network interfaces
    def network(self, net: int = 0) -> Network: ...
    def active_network(self, net: int = 0) -> ActiveNetwork: ...
    def set_network(self, *, net: int = 0, enabled: int = 0, mode: int = 0, usb: int = 0) -> None: ...
    def set_network_manual(
        self, *, net: int = 0, ip: str = "", mask: str = "", gateway: str = ""
    ) -> None: ...
    def set_network_dhcp_server(
        self, *, net: int = 0, subnet: str = "", range_min: str = "", range_max: str = ""
    ) -> None: ...
    # Streaming and encoding
    def stream_params(self, mux_id: int = 0) -> StreamParams: ...
    def set_stream_params(
        self,
        *,
        mux_id: int = 0,
        video_ch: int = 0,
        audio_ch: int = 0,
        protocol: int = 0,
        dst_ip: str = "",
        dst_port: int = 1234,
    ) -> None: ...
    def set_stream(self, *, mux_id: int = 0, dst_ip: str = "", dst_port: int = 1234) -> None: ...
    def set_streaming(
        self,
        *,
        mux_0: int = 0,
        mux_1: int = 0,
        mux_2: int = 0,
        mux_3: int = 0,
        mux_4: int = 0,
        mux_5: int = 0,
        mux_6: int = 0,
        mux_7: int = 0,
    ) -> None: ...
    def set_fast_encoding(
        self,
        *,
        mux: int = 0,
        bits: int = 7,
        kbitrate: int = 8000,
        fps: int = 30,
        w: int = 360,
        h: int = 288,
    ) -> None: ...
    def fast_encoding(self, mux: int = 0) -> FastEncoding: ...
    def set_encoding_quality(
        self, *, mux: int = 0, mode: int = 1, bitrate: int = 3000, gop: int = 30
    ) -> None: ...
    def encoding_quality(self, mux: int = 0) -> EncodingQuality: ...
    def set_frame_rate(self, *, mux: int = 0, mode: int = 0, fps: int = 30) -> None: ...
    def frame_rate(self, mux: int = 0) -> FrameRate: ...
    # Recording, storage, data sources, information
    def storage(self, dev_idx: int = 0) -> Storage: ...
    def record(
        self,
        *,
        mux: int = 0,
        operation: int = 0,
        index_mode: int = 0,
        container: int = 0,
        cycle_mode: int = 0,
        cycle_time_sec: int = 0,
        pre_no: int = 0,
    ) -> None: ...
    def mux_states(self) -> List[MuxState]: ...
    def cyclic_trigger(self, *, mux: int = 0) -> None: ...
    def set_data_source(
        self,
        *,
        id: int = 0,
        type: int = 0,
        ip: str = "",
        port: int = 0,
        protocol: int = 0,
        uart_num: int = 0,
        baud_rate: int = 0,
        flow_ctl: int = 0,
        rec_opt: int = 0,
    ) -> None: ...
    def data_source(self, id: int = 0) -> DataSource: ...
    def format_device(self, *, dev_id: int, format_type: int) -> None: ...
    def sysinfo(self) -> SystemInfo: ...
    def temperature(self) -> Temperature: ...
    def sony(self, visca_cmd: str) -> CameraResponse: ...

def discover(seconds: float = 3.0) -> List[str]: ...
def trace_lines() -> List[str]: ...
def set_trace_keep(lines: int) -> None: ...
def clear_trace() -> None: ...
