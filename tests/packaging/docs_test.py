"""quillpost(1) and the bash completion against the program's own --help: every mode and option the
help texts name is in the page and is completed, the options with a fixed set of values complete
exactly the values the program accepts, and the options that take a file complete file names.
Usage: docs_test.py QUILLPOST SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

CLI = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MAN_PAGE = os.path.join(SOURCE, "packaging", "quillpost.1")
COMPLETION = os.path.join(SOURCE, "packaging", "quillpost.bash-completion")
OPTION = re.compile(r"--[a-z][a-z0-9-]*")
CLASSES = {"Mail", "FastSender", "Certificate", "CertificateCollection"}


def run(*args):
    done = subprocess.run([CLI, *args], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def modes():
    """The mode words of the usage lines of quillpost --help."""
    return sorted(set(re.findall(r"^(?:usage:)? *quillpost ([a-z][a-z-]*)", run("--help")[1], re.M)))


def mode_help(mode):
    return run(mode, "--help")[1]


def options(text):
    return set(OPTION.findall(text))


def general_options():
    """The options of quillpost --help outside the usage lines of the modes."""
    return options(re.sub(r"^(?:usage:)? *quillpost [a-z].*$", "", run("--help")[1], flags=re.M))


def man_text():
    """The page as it reads: escapes for "-" and "\\" undone, font changes dropped."""
    with open(MAN_PAGE) as f:
        text = f.read()
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\e", "\\")


def enumerated_values(option):
    """The values the program lists when it refuses one for option ("expected a, b or c, got ..."),
    or None when the option takes free text, a number or a file."""
    status, text = run("send", option, "not-a-value", "--help")
    found = re.search(re.escape(option) + r": expected (.+?), got '", text)
    if status != 2 or not found:
        return None
    values = re.split(r", | or ", found.group(1))
    return values if all(re.fullmatch(r"[a-z0-9-]+", v) for v in values) else None


class Completion:
    """Runs the installed completion function against the program under test."""

    def __init__(self):
        self.bin = tempfile.mkdtemp()
        os.symlink(CLI, os.path.join(self.bin, "quillpost"))

    def __call__(self, *words, cwd=None):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillpost; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["bash", "-c", script, "complete", COMPLETION, "quillpost", *words],
                              capture_output=True, text=True, env=env, cwd=cwd, check=True)
        return set(filter(None, done.stdout.split("\n")))


class ManPage(unittest.TestCase):
    def test_every_mode_and_option_of_the_help_texts_is_in_the_page(self):
        page = man_text()
        named = set(re.findall(r"--[a-z][a-z0-9-]*", page))
        texts = {"": run("--help")[1]}
        texts.update({mode: mode_help(mode) for mode in modes()})
        for mode, text in texts.items():
            with self.subTest(mode=mode or "quillpost"):
                if mode:
                    self.assertTrue(re.search(r"\.B quillpost %s\b" % re.escape(mode), page), "not in the synopsis")
                self.assertEqual(options(text) - named, set(), "options of --help missing from quillpost(1)")

    def test_environment_and_values_of_the_help_texts_are_in_the_page(self):
        page = man_text()
        environment = page.split(".SH ENVIRONMENT", 1)[1].split(".SH ", 1)[0]
        help_text = "".join(mode_help(mode) for mode in modes())
        for variable in sorted(set(re.findall(r"QUILLPOST_[A-Z_]+", help_text))):
            with self.subTest(variable):
                self.assertIn(".B " + variable, environment)
        for option in sorted(options(mode_help("send"))):
            for value in enumerated_values(option) or ():
                with self.subTest(option=option, value=value):
                    self.assertTrue(re.search(r"(?<![a-z0-9-])%s(?![a-z0-9-])" % re.escape(value), page), "not in the page")


class BashCompletion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.complete = Completion()

    def test_the_modes_and_the_options_of_each_mode_are_offered(self):
        first = self.complete("")
        self.assertEqual(set(modes()) - first, set())
        self.assertEqual(general_options() - self.complete("--"), set())
        for mode in modes():
            if mode in ("show", "dkim-record"):
                continue  # a file and nothing else
            with self.subTest(mode):
                words = {"queue": ["queue", "list"], "cert": ["cert", "show"]}.get(mode, [mode])
                source = "send" if mode == "resend" else mode
                expected = options(mode_help(source)) - ({"--help"} if mode in ("cert", "queue") else set())
                self.assertEqual(expected - self.complete(*words, "--"), set())
        self.assertEqual(self.complete("queue", ""), {"list", "flush", "delete", "requeue"})
        self.assertEqual(self.complete("cert", ""), {"show"})

    def test_options_with_a_fixed_set_complete_exactly_the_accepted_values(self):
        checked = 0
        for option in sorted(options(mode_help("send"))):
            values = enumerated_values(option)
            if values is None:
                continue
            checked += 1
            with self.subTest(option):
                self.assertEqual(self.complete("send", option, ""), set(values))
        self.assertGreaterEqual(checked, 2, "--auth and --tls list their values")
        self.assertIn("xoauth2", self.complete("send", "--auth", "x"))

    def test_options_taking_a_file_complete_file_names(self):
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "probe-file.txt"), "w").close()
            cases = [("send", option) for option in
                     ("--attach", "--inline", "--html-file", "--calendar", "--sign", "--encrypt-to",
                      "--body-file", "--cafile", "--log", "--dkim", "--pickup")]
            cases += [("resend", "x.eml", "--attach"), ("bulk", "--body-file"), ("bulk", "--eml"),
                      ("show",), ("resend",), ("dkim-record",), ("bulk",), ("cert", "show")]
            for words in cases:
                with self.subTest(" ".join(words)):
                    self.assertEqual(self.complete(*words, "probe", cwd=folder), {"probe-file.txt"})
            # A value that is not a file completes no file names.
            self.assertEqual(self.complete("send", "--subject", "probe", cwd=folder), set())

    def test_classes_and_their_members(self):
        for option in ("--list", "--object"):
            self.assertEqual(self.complete(option, ""), CLASSES)
        for name in CLASSES:
            with self.subTest(name):
                self.assertEqual(run("--list", name)[0], 0)
        self.assertIn("--LoadPFXFromFile", self.complete("--object", "Certificate", "--Lo"))
        self.assertIn("--SendMail", self.complete("--Se"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
