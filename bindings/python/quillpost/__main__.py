"""python3 -m quillpost --version: the module's version and the library it drives."""
import argparse

from . import __version__
from ._com import lib


def main():
    parser = argparse.ArgumentParser(prog="python3 -m quillpost", description="The Quillpost Python module.")
    parser.add_argument("--version", action="store_true", help="print the version and the library's file")
    arguments = parser.parse_args()
    if arguments.version:
        print("quillpost %s (%s)" % (__version__, lib._name))
    else:
        parser.print_help()


main()
