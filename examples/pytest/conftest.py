import pytest


def pytest_addoption(parser):
    parser.addoption("--orvel-firmware", default=None, metavar="PATH",
                     help="firmware image for the update test")


@pytest.fixture
def firmware(request, tmp_path):
    path = request.config.getoption("orvel_firmware")
    if path:
        return path
    image = tmp_path / "orvel-test-image.bin"
    image.write_bytes(bytes(range(256)) * 64)
    return str(image)
