# Builds the vek extension from the library's own sources one folder up, so
# that `pip install ./python` needs nothing but Debian's packages.
import pathlib
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
root = here.parent
cmake = (root / "CMakeLists.txt").read_text()
major, minor, patch = re.search(r"project\(vek VERSION (\d+)\.(\d+)\.(\d+)", cmake).groups()
# The library's sources: the list CMake builds.
sources = re.search(r"set\(VEK_LIB_SOURCES\s+(.*?)\)", cmake, re.S).group(1).split()

generated = here / "build" / "generated"
(generated / "vek").mkdir(parents=True, exist_ok=True)
header = (root / "cmake" / "vek_version.h.in").read_text()
for key, value in {"PROJECT_VERSION_MAJOR": major, "PROJECT_VERSION_MINOR": minor,
                   "PROJECT_VERSION_PATCH": patch, "PROJECT_VERSION": f"{major}.{minor}.{patch}"}.items():
    header = header.replace(f"@{key}@", value)
(generated / "vek" / "vek_version.h").write_text(header)

ext = Pybind11Extension(
    "vek._vek",
    ["src/_vek.cpp"] + [str(root / s) for s in sources],
    include_dirs=[str(root / "include"), str(root / "src"), str(generated)],
    cxx_std=20,
    extra_compile_args=["-O2", "-fvisibility=hidden"],
    extra_link_args=["-pthread"],
)

setup(
    name="vek",
    version=f"{major}.{minor}.{patch}",
    description="VEK compression (ROLZ, optimal parsing, range coding) for Python",
    packages=["vek"],
    ext_modules=[ext],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.10",
)
