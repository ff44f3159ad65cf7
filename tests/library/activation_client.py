"""An independent client of the shared library: it loads libquillpost.so with ctypes, finds the
exports by name, gets each class object, creates and drives objects through IDispatch's vtable,
and registers the component into a private HOME (the machine's file only inside a private mount
namespace, over an overlay of /etc).

Usage: activation_client.py LIBRARY [unittest arguments]"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

LIBRARY = None

S_OK, S_FALSE = 0, 1
E_NOINTERFACE = -0x7FFFBFFE      # 0x80004002
E_POINTER = -0x7FFFBFFD          # 0x80004003
CLASS_E_NOAGGREGATION = -0x7FFBFEF0      # 0x80040110
CLASS_E_CLASSNOTAVAILABLE = -0x7FFBFEEF  # 0x80040111
CONNECT_E_NOCONNECTION = -0x7FFBFE00     # 0x80040200
CONNECT_E_CANNOTCONNECT = -0x7FFBFDFE    # 0x80040202
DISP_E_BADINDEX = -0x7FFDFFF5    # 0x8002000B

VT_I4, VT_BOOL, VT_DISPATCH = 3, 11, 9
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16), ("Data3", ctypes.c_uint16),
                ("Data4", ctypes.c_uint8 * 8)]

    @classmethod
    def of(cls, text):
        raw = uuid.UUID(text).bytes_le
        return cls.from_buffer_copy(raw)


class VARIANT(ctypes.Structure):
    _fields_ = [("vt", ctypes.c_uint16), ("reserved", ctypes.c_uint16 * 3), ("value", ctypes.c_int64)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs", ctypes.POINTER(ctypes.c_int32)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


IID_IUnknown = GUID.of("00000000-0000-0000-C000-000000000046")
IID_IDispatch = GUID.of("00020400-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.of("00000001-0000-0000-C000-000000000046")
IID_ISupportErrorInfo = GUID.of("DF0B3D60-548F-101B-8E65-08002B2BD119")
IID_IConnectionPointContainer = GUID.of("B196B284-BAB4-101A-B69C-00AA00341D07")
IID_NULL = GUID()

CLASSES = {
    "Mail": "88D40DE9-4E20-4434-9A3C-5CF9000B9E55",
    "Certificate": "7A71509F-40C5-4764-A4E9-BB090CE41509",
    "CertificateCollection": "E0333EDC-3D5F-4389-81CA-94B098299460",
    "FastSender": "9414AD22-85F6-479A-AE83-555AEE733C10",
}
THREADING = {"FastSender": "Free"}
APPID = "{F6E05F07-4ED7-4F5C-B821-31882E5A4FA3}"
LIBID = "{3C7C8FAE-C30E-4EC2-A87F-C585F8DCFE85}"
HRESULT = ctypes.c_int32
SKIP_EXIT = 77  # the test's SKIP_RETURN_CODE


def call(pointer, index, *args, argtypes=()):
    """Calls vtable slot `index` of the interface pointer."""
    vtable = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    prototype = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, *argtypes)
    return prototype(vtable[index])(pointer, *args)


def query(pointer, iid):
    out = ctypes.c_void_p()
    hr = call(pointer, 0, ctypes.byref(iid), ctypes.byref(out), argtypes=(ctypes.c_void_p, ctypes.c_void_p))
    return hr, out


def release(pointer):
    vtable = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    return ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(vtable[2])(pointer)


def dispid(dispatch, name):
    encoded = ctypes.create_string_buffer(name.encode("utf-16-le") + b"\0\0")
    names = (ctypes.c_void_p * 1)(ctypes.addressof(encoded))
    ids = (ctypes.c_int32 * 1)()
    hr = call(dispatch, 5, ctypes.byref(IID_NULL), names, 1, 0, ids,
              argtypes=(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p))
    return hr, ids[0]


def invoke(dispatch, name, flags, *arguments):
    """Invoke by name; arguments are (vt, value) pairs in call order. Returns (hr, VARIANT)."""
    hr, member = dispid(dispatch, name)
    if hr != S_OK:
        return hr, None
    args = (VARIANT * max(1, len(arguments)))()
    for i, (vt, value) in enumerate(reversed(arguments)):
        args[i].vt, args[i].value = vt, value
    named = (ctypes.c_int32 * 1)(DISPID_PROPERTYPUT)
    params = DISPPARAMS(args, named if flags == DISPATCH_PROPERTYPUT else None, len(arguments),
                        1 if flags == DISPATCH_PROPERTYPUT else 0)
    result = VARIANT()
    hr = call(dispatch, 6, member, ctypes.byref(IID_NULL), 0, flags, ctypes.byref(params), ctypes.byref(result),
              None, None,
              argtypes=(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16, ctypes.c_void_p,
                        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p))
    return hr, result


class Library:
    def __init__(self, path):
        self.dll = ctypes.CDLL(path)
        self.dll.DllGetClassObject.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        self.dll.DllGetClassObject.restype = HRESULT
        self.dll.DllCanUnloadNow.restype = HRESULT
        self.dll.DllInstall.argtypes = [ctypes.c_int32, ctypes.c_void_p]
        self.dll.DllInstall.restype = HRESULT
        self.dll.DllRegisterServer.restype = HRESULT
        self.dll.DllUnregisterServer.restype = HRESULT

    def class_object(self, clsid):
        out = ctypes.c_void_p()
        hr = self.dll.DllGetClassObject(ctypes.byref(GUID.of(clsid)), ctypes.byref(IID_IClassFactory),
                                        ctypes.byref(out))
        return hr, out

    def create(self, clsid, iid=IID_IDispatch, outer=None):
        hr, factory = self.class_object(clsid)
        assert hr == S_OK, hex(hr)
        out = ctypes.c_void_p()
        hr = call(factory, 3, outer, ctypes.byref(iid), ctypes.byref(out),
                  argtypes=(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p))
        release(factory)
        return hr, out

    def install(self, flag, command_line):
        text = ctypes.create_string_buffer(command_line.encode("utf-16-le") + b"\0\0")
        return self.dll.DllInstall(flag, text)


class Activation(unittest.TestCase):
    def setUp(self):
        self.lib = Library(LIBRARY)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)

    def test_exports_are_visible_to_the_dynamic_linker(self):
        symbols = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], check=True, capture_output=True,
                                 text=True).stdout.split()
        for name in ("DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                     "DllUnregisterServer"):
            self.assertIn(name, symbols)

    def test_each_class_is_created_driven_and_released(self):
        for name, clsid in CLASSES.items():
            with self.subTest(name):
                hr, factory = self.lib.class_object(clsid)
                self.assertEqual(hr, S_OK)
                hr, again = self.lib.class_object(clsid)
                self.assertEqual(again.value, factory.value, "the class object is made once and kept")
                release(again)
                hr, dispatch = self.lib.create(clsid)
                self.assertEqual(hr, S_OK)
                release(factory)
                count = ctypes.c_uint32(7)
                self.assertEqual(call(dispatch, 3, ctypes.byref(count), argtypes=(ctypes.c_void_p,)), S_OK)
                self.assertEqual(count.value, 0)
                info = ctypes.c_void_p(1)
                self.assertEqual(call(dispatch, 4, 0, 0, ctypes.byref(info),
                                      argtypes=(ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)), DISP_E_BADINDEX)
                self.assertIsNone(info.value)
                for iid in (IID_IUnknown, IID_ISupportErrorInfo):
                    hr, other = query(dispatch, iid)
                    self.assertEqual(hr, S_OK)
                    release(other)
                hr, container = query(dispatch, IID_IConnectionPointContainer)
                self.assertEqual(hr, S_OK if name in ("Mail", "FastSender") else E_NOINTERFACE)
                if container:
                    release(container)
                self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_FALSE, "a live object keeps the module")
                self.assertEqual(release(dispatch), 0)
                self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)

    def test_properties_and_methods_through_invoke(self):
        hr, mail = self.lib.create(CLASSES["Mail"])
        self.assertEqual(invoke(mail, "ServerPort", DISPATCH_PROPERTYPUT, (VT_I4, 2525))[0], S_OK)
        hr, port = invoke(mail, "serverport", DISPATCH_PROPERTYGET)
        self.assertEqual((hr, port.vt, port.value), (S_OK, VT_I4, 2525))
        self.assertNotEqual(dispid(mail, "NoSuchMember")[0], S_OK)
        release(mail)

        hr, certificate = self.lib.create(CLASSES["Certificate"])
        hr, has = invoke(certificate, "HasCertificate", DISPATCH_PROPERTYGET)
        self.assertEqual((hr, has.vt, has.value), (S_OK, VT_BOOL, 0))
        hr, collection = self.lib.create(CLASSES["CertificateCollection"])
        self.assertEqual(invoke(collection, "Add", DISPATCH_METHOD, (VT_DISPATCH, certificate.value))[0], S_OK)
        release(certificate)
        hr, count = invoke(collection, "Count", DISPATCH_PROPERTYGET)
        self.assertEqual((hr, count.vt, count.value), (S_OK, VT_I4, 1))
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_FALSE, "the collection holds the certificate")
        release(collection)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)

        hr, sender = self.lib.create(CLASSES["FastSender"])
        self.assertEqual(invoke(sender, "MaxThreads", DISPATCH_PROPERTYPUT, (VT_I4, 3))[0], S_OK)
        hr, threads = invoke(sender, "MaxThreads", DISPATCH_PROPERTYGET)
        self.assertEqual((hr, threads.vt, threads.value), (S_OK, VT_I4, 3))
        release(sender)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)

    def test_activation_errors(self):
        hr, out = self.lib.class_object("0BADC0DE-0000-4000-8000-000000000000")
        self.assertEqual((hr, out.value), (CLASS_E_CLASSNOTAVAILABLE, None))
        hr = self.lib.dll.DllGetClassObject(ctypes.byref(GUID.of(CLASSES["Mail"])), ctypes.byref(IID_IClassFactory),
                                            None)
        self.assertEqual(hr, E_POINTER)
        hr, factory = self.lib.class_object(CLASSES["Mail"])
        self.assertEqual(query(factory, IID_IDispatch)[0], E_NOINTERFACE)
        # Any live IUnknown serves as the outer object: creation refuses before it would touch it.
        for iid in (IID_IDispatch, IID_ISupportErrorInfo):
            hr, out = self.lib.create(CLASSES["Mail"], iid, outer=factory)
            self.assertEqual((hr, out.value), (CLASS_E_NOAGGREGATION, None))
        hr, out = self.lib.create(CLASSES["Mail"], GUID.of("0BADC0DE-0000-4000-8000-000000000001"))
        self.assertEqual((hr, out.value), (E_NOINTERFACE, None))
        self.assertEqual(call(factory, 4, 1, argtypes=(ctypes.c_int32,)), S_OK)
        release(factory)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_FALSE, "a server lock keeps the module")
        hr, factory = self.lib.class_object(CLASSES["Mail"])
        self.assertEqual(call(factory, 4, 0, argtypes=(ctypes.c_int32,)), S_OK)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_FALSE, "a held class object keeps the module")
        release(factory)
        self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)

    def test_connection_point_errors(self):
        # A sink of our own that answers only IUnknown, so it lacks every event interface.
        QueryInterface = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))
        Count = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)
        sink = ctypes.c_void_p()

        def sink_query(this, iid, out):
            if bytes(iid.contents) != bytes(IID_IUnknown):
                out[0] = None
                return E_NOINTERFACE
            out[0] = this
            return S_OK
        methods = (QueryInterface(sink_query), Count(lambda this: 2), Count(lambda this: 1))
        vtable = (ctypes.c_void_p * 3)(*[ctypes.cast(m, ctypes.c_void_p) for m in methods])
        sink_object = (ctypes.c_void_p * 1)(ctypes.addressof(vtable))
        sink.value = ctypes.addressof(sink_object)

        for name, events in (("Mail", "5B0C2A7E-3F41-4D8A-9E21-6C550B7D12A4"),
                             ("FastSender", "2A6F0C93-51D7-4B3E-8C0A-9D126E44B75F")):
            with self.subTest(name):
                hr, dispatch = self.lib.create(CLASSES[name])
                hr, container = query(dispatch, IID_IConnectionPointContainer)
                find = lambda iid, out: call(container, 4, ctypes.byref(iid), ctypes.byref(out),
                                             argtypes=(ctypes.c_void_p, ctypes.c_void_p))
                point = ctypes.c_void_p(1)
                self.assertEqual((find(IID_IDispatch, point), point.value), (CONNECT_E_NOCONNECTION, None))
                self.assertEqual(find(GUID.of(events), point), S_OK)
                cookie = ctypes.c_uint32(5)
                hr = call(point, 5, sink, ctypes.byref(cookie), argtypes=(ctypes.c_void_p, ctypes.c_void_p))
                self.assertEqual((hr, cookie.value), (CONNECT_E_CANNOTCONNECT, 0))
                self.assertEqual(call(point, 6, 1, argtypes=(ctypes.c_uint32,)), CONNECT_E_NOCONNECTION)
                for pointer in (point, container, dispatch):
                    release(pointer)
                self.assertEqual(self.lib.dll.DllCanUnloadNow(), S_OK)


def read(path):
    with open(path) as f:
        return f.read()


def parse(text):
    """The registration file as {key: {name: value}}, keys in letter case as written."""
    keys, current = {}, None
    for line in text.splitlines():
        if line.startswith("["):
            current = keys.setdefault(line[1:line.rindex("]")], {})
        elif current is not None and "=" in line:
            name, value = line.split("=", 1)
            current[name] = value
    return keys


def check_registration(test, keys):
    module = os.path.realpath(LIBRARY)
    test.assertEqual(keys["AppID\\" + APPID], {"@": "QuillpostObj"})
    test.assertEqual(keys["AppID\\QuillpostObj.DLL"], {"AppID": APPID})
    for name, clsid in CLASSES.items():
        clsid = "{" + clsid + "}"
        progid, versioned = "QuillpostObj." + name, "QuillpostObj." + name + ".1"
        description = name + " Class"
        test.assertEqual(keys[versioned], {"@": description})
        test.assertEqual(keys[versioned + "\\CLSID"], {"@": clsid})
        test.assertEqual(keys[progid + "\\CurVer"], {"@": versioned})
        test.assertEqual(keys[progid + "\\CLSID"], {"@": clsid})
        base = "CLSID\\" + clsid
        test.assertEqual(keys[base], {"@": description})
        test.assertEqual(keys[base + "\\ProgID"], {"@": versioned})
        test.assertEqual(keys[base + "\\VersionIndependentProgID"], {"@": progid})
        test.assertEqual(keys[base + "\\Programmable"], {})
        test.assertEqual(keys[base + "\\InprocServer32"], {"@": module, "ThreadingModel": THREADING.get(name, "Apartment")})
        test.assertEqual(keys[base + "\\TypeLib"], {"@": LIBID})
    test.assertEqual(keys["TypeLib\\" + LIBID + "\\1.0"], {"@": "QuillpostObj ActiveX Object 1.0 Type Library"})
    test.assertEqual(keys["TypeLib\\" + LIBID + "\\1.0\\0\\linux"], {"@": module})


class Registration(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home)
        self.file = os.path.join(self.home, ".config", "quillpost", "registration")

    def run_client(self, code, env_home=True, wrapper=(), config_home=None):
        env = dict(os.environ, HOME=self.home) if env_home else dict(os.environ)
        env.pop("XDG_CONFIG_HOME", None)
        if config_home is not None:
            env["XDG_CONFIG_HOME"] = config_home
        script = ("import sys; sys.path.insert(0, %r); import activation_client as c; lib = c.Library(%r)\n"
                  % (os.path.dirname(os.path.abspath(__file__)), LIBRARY)) + code
        done = subprocess.run(list(wrapper) + [sys.executable, "-c", script], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            self.fail("the client failed (%d): %s" % (done.returncode, done.stderr.strip()))
        return done.stdout

    def test_user_registration_round_trip(self):
        for command_line in ("user", "USER", "uSeR"):
            with self.subTest(command_line):
                out = self.run_client("print(lib.install(1, %r))" % command_line)
                self.assertEqual(out.strip(), "0")
                check_registration(self, parse(read(self.file)))
                self.assertEqual(os.listdir(os.path.dirname(self.file)), ["registration"], "no temporary left")
                out = self.run_client("print(lib.install(0, %r))" % command_line)
                self.assertEqual(out.strip(), "0")
                self.assertFalse(os.path.exists(self.file))

    def test_user_file_follows_xdg_config_home(self):
        config = os.path.join(self.home, "elsewhere", "config")
        self.assertEqual(self.run_client("print(lib.install(1, 'user'))", config_home=config).strip(), "0")
        placed = os.path.join(config, "quillpost", "registration")
        check_registration(self, parse(read(placed)))
        self.assertFalse(os.path.exists(self.file))
        self.assertEqual(self.run_client("print(lib.install(0, 'user'))", config_home=config).strip(), "0")
        self.assertFalse(os.path.exists(placed))
        # A relative or empty value is no base folder: the file goes to ~/.config.
        for ignored in ("relative/config", ""):
            with self.subTest(ignored):
                self.assertEqual(self.run_client("print(lib.install(1, 'user'))", config_home=ignored).strip(), "0")
                check_registration(self, parse(read(self.file)))
                self.assertEqual(self.run_client("print(lib.install(0, 'user'))", config_home=ignored).strip(), "0")

    def test_foreign_keys_survive_and_stale_keys_are_replaced(self):
        os.makedirs(os.path.dirname(self.file))
        stale = "{" + CLASSES["Mail"] + "}"
        with open(self.file, "w") as f:
            f.write("[Other.Thing]\n@=kept\n[clsid\\%s\\InprocServer32]\n@=/old/path.so\nStale=1\n"
                    "[CLSID\\%s\\Gone]\n@=x\n" % (stale.lower(), stale))
        self.assertEqual(self.run_client("print(lib.install(1, 'user'))").strip(), "0")
        keys = parse(read(self.file))
        check_registration(self, keys)
        self.assertEqual(keys["Other.Thing"], {"@": "kept"})
        self.assertNotIn("CLSID\\%s\\Gone" % stale, keys)
        self.assertNotIn("clsid\\%s\\InprocServer32" % stale.lower(), keys)
        self.assertEqual(self.run_client("print(lib.install(0, 'user'))").strip(), "0")
        self.assertEqual(parse(read(self.file)), {"Other.Thing": {"@": "kept"}})

    def test_a_failed_write_is_reported_and_leaves_nothing(self):
        with open(os.path.join(self.home, ".config"), "w") as f:
            f.write("a file where the folder should be\n")
        self.assertLess(int(self.run_client("print(lib.install(1, 'user'))")), 0)
        self.assertEqual(os.listdir(self.home), [".config"])

    def test_machine_registration_in_a_private_namespace(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a private mount namespace")

        def overlay():
            """A shell line that lays a fresh private overlay over /etc."""
            upper, work = tempfile.mkdtemp(dir=self.home), tempfile.mkdtemp(dir=self.home)
            return ("mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,upperdir=%s,workdir=%s /etc"
                    % (upper, work))
        # Only a machine that cannot give the overlay skips; once it can, whatever the client does wrong fails.
        probe = subprocess.run(["unshare", "-m", "sh", "-c", overlay()], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("no private overlay of /etc here: " + probe.stderr.strip())
        code = ("import os, subprocess\n"
                "subprocess.run(%r, shell=True, check=True)\n"
                "print(lib.dll.DllRegisterServer())\n"
                "print(open('/etc/quillpost/registration').read())\n"
                "print(oct(os.stat('/etc/quillpost/registration').st_mode & 0o777))\n"
                "print(lib.install(0, 'machine'))\n"
                "print(os.path.exists('/etc/quillpost/registration'))\n" % overlay())

        def machine_file():
            return read("/etc/quillpost/registration") if os.path.exists("/etc/quillpost/registration") else None
        before = machine_file()
        out = self.run_client(code, wrapper=("unshare", "-m"))
        lines = out.splitlines()
        self.assertEqual(lines[0], "0")
        check_registration(self, parse("\n".join(lines[1:-3])))
        self.assertEqual(lines[-3:], ["0o644", "0", "False"])
        self.assertEqual(machine_file(), before, "the machine's own /etc is untouched")


if __name__ == "__main__":
    LIBRARY = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False).result
    # A skip leaves with SKIP_EXIT so that ctest reports it instead of a pass.
    sys.exit(1 if not result.wasSuccessful() else SKIP_EXIT if result.skipped else 0)
