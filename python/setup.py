"""Builds the extension with the toolkit's CMake build and packages it with kelvra/."""
import glob
import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        build = os.environ.get("KELVRA_BUILD_DIR", os.path.join(ROOT, "build"))
        # The extension is built for Debian's /usr/bin/python3, the interpreter a
        # venv made with --system-site-packages runs on.
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        subprocess.check_call(["cmake", "--build", build, "--target", "_kelvra", "-j", str(os.cpu_count() or 2)])
        target = os.path.join(self.build_lib, "kelvra")
        os.makedirs(target, exist_ok=True)
        for ext in glob.glob(os.path.join(build, "python", "kelvra", "_kelvra*.so")):
            shutil.copy2(ext, target)


setup(packages=["kelvra"], cmdclass={"build_py": BuildWithCMake})
