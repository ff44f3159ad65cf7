"""The library through ctypes: its exports, the layout of the automation types, calls through an
interface's vtable, and the conversions between Python values and VARIANTs."""
import ctypes
import datetime
import math
import os
import uuid

from ._version import SONAME

HRESULT = ctypes.c_int32
S_OK = 0
E_NOINTERFACE = -0x7FFFBFFE      # 0x80004002
DISP_E_EXCEPTION = -0x7FFDFFF7   # 0x80020009
DISP_E_PARAMNOTFOUND = -0x7FFDFFFC  # 0x80020004

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, \
    VT_VARIANT, VT_UNKNOWN = range(14)
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = range(16, 24)
VT_ARRAY, VT_BYREF, VT_TYPEMASK = 0x2000, 0x4000, 0x0FFF
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3


class Error(Exception):
    """A call the library refused: its description and its HRESULT (code, as an unsigned number)."""

    def __init__(self, description, code):
        super().__init__("%s (0x%08X)" % (description, code & 0xFFFFFFFF))
        self.description = description
        self.code = code & 0xFFFFFFFF


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16), ("Data3", ctypes.c_uint16),
                ("Data4", ctypes.c_uint8 * 8)]

    @classmethod
    def of(cls, text):
        return cls.from_buffer_copy(uuid.UUID(text).bytes_le)

    def __eq__(self, other):
        return bytes(self) == bytes(other)


class _Value(ctypes.Union):
    _fields_ = [("llVal", ctypes.c_int64), ("ullVal", ctypes.c_uint64), ("lVal", ctypes.c_int32),
                ("ulVal", ctypes.c_uint32), ("iVal", ctypes.c_int16), ("uiVal", ctypes.c_uint16),
                ("cVal", ctypes.c_int8), ("bVal", ctypes.c_uint8), ("fltVal", ctypes.c_float),
                ("dblVal", ctypes.c_double), ("pointer", ctypes.c_void_p)]


class VARIANT(ctypes.Structure):
    _fields_ = [("vt", ctypes.c_uint16), ("reserved", ctypes.c_uint16 * 3), ("v", _Value)]


class SAFEARRAY(ctypes.Structure):
    _fields_ = [("cDims", ctypes.c_uint16), ("fFeatures", ctypes.c_uint16), ("cbElements", ctypes.c_uint32),
                ("cLocks", ctypes.c_uint32), ("pvData", ctypes.c_void_p), ("vt", ctypes.c_uint16),
                ("cElements", ctypes.c_uint32), ("lLbound", ctypes.c_int32)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs", ctypes.POINTER(ctypes.c_int32)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", ctypes.c_uint16), ("wReserved", ctypes.c_uint16), ("bstrSource", ctypes.c_void_p),
                ("bstrDescription", ctypes.c_void_p), ("bstrHelpFile", ctypes.c_void_p),
                ("dwHelpContext", ctypes.c_uint32), ("pvReserved", ctypes.c_void_p),
                ("pfnDeferredFillIn", ctypes.c_void_p), ("scode", ctypes.c_int32)]


IID_NULL = GUID()
IID_IUnknown = GUID.of("00000000-0000-0000-C000-000000000046")
IID_IDispatch = GUID.of("00020400-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.of("00000001-0000-0000-C000-000000000046")
IID_IConnectionPointContainer = GUID.of("B196B284-BAB4-101A-B69C-00AA00341D07")


def _load():
    # QUILLPOST_LIBRARY names another build of the library (a build tree's, for its tests).
    name = os.environ.get("QUILLPOST_LIBRARY") or SONAME
    try:
        dll = ctypes.CDLL(name)
    except OSError as error:
        raise ImportError("quillpost: cannot load %s (install libquillpost5, or name the library in "
                          "QUILLPOST_LIBRARY): %s" % (name, error)) from None
    signatures = {
        "DllGetClassObject": (HRESULT, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
        "SysAllocStringLen": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_uint32]),
        "SysFreeString": (None, [ctypes.c_void_p]),
        "SysStringLen": (ctypes.c_uint32, [ctypes.c_void_p]),
        "VariantInit": (None, [ctypes.c_void_p]),
        "VariantClear": (HRESULT, [ctypes.c_void_p]),
        "SafeArrayCreateVector": (ctypes.c_void_p, [ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32]),
        "SafeArrayDestroy": (HRESULT, [ctypes.c_void_p]),
        "SafeArrayAccessData": (HRESULT, [ctypes.c_void_p, ctypes.c_void_p]),
        "SafeArrayUnaccessData": (HRESULT, [ctypes.c_void_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(dll, name)
        function.restype, function.argtypes = result, arguments
    return dll


lib = _load()


def call(pointer, index, argtypes, *args, restype=HRESULT):
    """Calls slot index of the vtable of the interface pointer."""
    vtable = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    return ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(vtable[index])(pointer, *args)


def query(pointer, iid):
    out = ctypes.c_void_p()
    hr = call(pointer, 0, (ctypes.c_void_p, ctypes.c_void_p), ctypes.byref(iid), ctypes.byref(out))
    return out.value if hr == S_OK else None


def add_ref(pointer):
    call(pointer, 1, (), restype=ctypes.c_uint32)


def release(pointer):
    call(pointer, 2, (), restype=ctypes.c_uint32)


def check(hr, what):
    if hr < 0:
        raise Error(what, hr)


def create(clsid):
    """A new object of the class, as its IDispatch pointer with one reference."""
    factory = ctypes.c_void_p()
    check(lib.DllGetClassObject(ctypes.byref(GUID.of(clsid)), ctypes.byref(IID_IClassFactory),
                                ctypes.byref(factory)), "no class object for %s" % clsid)
    try:
        out = ctypes.c_void_p()
        check(call(factory, 3, (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p), None,
                   ctypes.byref(IID_IDispatch), ctypes.byref(out)), "cannot create %s" % clsid)
        return out.value
    finally:
        release(factory)


def bstr(text):
    encoded = text.encode("utf-16-le", "surrogatepass")
    return lib.SysAllocStringLen(encoded, len(encoded) // 2)


def bstr_text(pointer):
    if not pointer:
        return ""
    return ctypes.string_at(pointer, lib.SysStringLen(pointer) * 2).decode("utf-16-le", "surrogatepass")


def free_bstr(pointer):
    if pointer:
        lib.SysFreeString(pointer)


# Automation dates count days from 30 December 1899; before it the fraction still runs forward
# through the day (-1.25 is 29 December 1899, 06:00).
_EPOCH = datetime.datetime(1899, 12, 30)


def date_value(moment):
    if isinstance(moment, datetime.datetime):
        if moment.tzinfo is not None:
            moment = moment.astimezone().replace(tzinfo=None)
    else:
        moment = datetime.datetime.combine(moment, datetime.time())
    days = (moment.date() - _EPOCH.date()).days
    fraction = (moment - datetime.datetime.combine(moment.date(), datetime.time())).total_seconds() / 86400
    return days + fraction if days >= 0 else days - fraction


def date_from_value(value):
    days = math.trunc(value)
    fraction = abs(value - days)
    moment = _EPOCH + datetime.timedelta(days=days) + datetime.timedelta(days=fraction)
    return moment.replace(microsecond=round(moment.microsecond / 1000) * 1000 % 1000000)


def to_variant(value, variant, wrap):
    """Fills variant (initialised) with value; the VARIANT owns what it holds (VariantClear frees
    it). wrap gives the IDispatch pointer of a Python object the module made, or None."""
    if value is None:
        variant.vt = VT_EMPTY
    elif value is Missing:
        variant.vt, variant.v.lVal = VT_ERROR, DISP_E_PARAMNOTFOUND
    elif isinstance(value, bool):
        variant.vt, variant.v.iVal = VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if -2 ** 31 <= value < 2 ** 31:
            variant.vt, variant.v.lVal = VT_I4, value
        elif -2 ** 63 <= value < 2 ** 63:
            variant.vt, variant.v.llVal = VT_I8, value
        else:
            raise OverflowError("%d does not fit 64 bits" % value)
    elif isinstance(value, float):
        variant.vt, variant.v.dblVal = VT_R8, value
    elif isinstance(value, str):
        variant.vt, variant.v.pointer = VT_BSTR, bstr(value)
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        array = lib.SafeArrayCreateVector(VT_UI1, 0, len(data))
        if not array:
            raise MemoryError("no safe array of %d bytes" % len(data))
        target = ctypes.c_void_p()
        lib.SafeArrayAccessData(array, ctypes.byref(target))
        ctypes.memmove(target, data, len(data))
        lib.SafeArrayUnaccessData(array)
        variant.vt, variant.v.pointer = VT_ARRAY | VT_UI1, array
    elif isinstance(value, (datetime.datetime, datetime.date)):
        variant.vt, variant.v.dblVal = VT_DATE, date_value(value)
    else:
        pointer = wrap(value)
        if pointer is None:
            raise TypeError("cannot pass a %s to the library" % type(value).__name__)
        add_ref(pointer)
        variant.vt, variant.v.pointer = VT_DISPATCH, pointer


_SCALARS = {VT_I2: "iVal", VT_I4: "lVal", VT_I1: "cVal", VT_UI1: "bVal", VT_UI2: "uiVal", VT_UI4: "ulVal",
            VT_I8: "llVal", VT_UI8: "ullVal", VT_INT: "lVal", VT_UINT: "ulVal", VT_ERROR: "lVal",
            VT_R4: "fltVal", VT_R8: "dblVal"}
_SIZES = {VT_I2: 2, VT_BOOL: 2, VT_UI2: 2, VT_I1: 1, VT_UI1: 1, VT_I4: 4, VT_UI4: 4, VT_INT: 4, VT_UINT: 4,
          VT_ERROR: 4, VT_R4: 4}
_ELEMENTS = {VT_I2: ctypes.c_int16, VT_I4: ctypes.c_int32, VT_UI1: ctypes.c_uint8, VT_R8: ctypes.c_double,
             VT_BOOL: ctypes.c_int16, VT_BSTR: ctypes.c_void_p, VT_VARIANT: VARIANT, VT_DISPATCH: ctypes.c_void_p}


def from_variant(variant, unwrap):
    """The Python value of a VARIANT, which stays owned by its holder; unwrap makes the Python
    object of an IDispatch pointer (taking a reference of its own)."""
    vt = variant.vt
    if vt & VT_BYREF:  # the value it points at, read into a VARIANT of its own type
        if vt & ~VT_BYREF == VT_VARIANT:
            return from_variant(VARIANT.from_address(variant.v.pointer), unwrap)
        inner = VARIANT()
        inner.vt = vt & ~VT_BYREF
        ctypes.memmove(ctypes.byref(inner.v), variant.v.pointer, _SIZES.get(inner.vt, 8))
        return from_variant(inner, unwrap)
    if vt in (VT_EMPTY, VT_NULL):
        return None
    if vt == VT_BOOL:
        return variant.v.iVal != 0
    if vt in _SCALARS:
        return getattr(variant.v, _SCALARS[vt])
    if vt == VT_DATE:
        return date_from_value(variant.v.dblVal)
    if vt == VT_BSTR:
        return bstr_text(variant.v.pointer)
    if vt in (VT_DISPATCH, VT_UNKNOWN):
        return unwrap(variant.v.pointer) if variant.v.pointer else None
    if vt & VT_ARRAY:
        return _array(ctypes.cast(variant.v.pointer, ctypes.POINTER(SAFEARRAY)), vt & VT_TYPEMASK, unwrap)
    raise TypeError("the library returned a VARIANT of type %d" % vt)


def _array(array, element_type, unwrap):
    if not array:
        return None
    header = array.contents
    if element_type == VT_UI1:
        return ctypes.string_at(header.pvData, header.cElements)
    kind = _ELEMENTS.get(element_type)
    if kind is None:
        raise TypeError("the library returned an array of type %d" % element_type)
    elements = (kind * header.cElements).from_address(header.pvData)
    if element_type == VT_VARIANT:
        return [from_variant(element, unwrap) for element in elements]
    if element_type == VT_BSTR:
        return [bstr_text(element) for element in elements]
    if element_type == VT_BOOL:
        return [element != 0 for element in elements]
    if element_type == VT_DISPATCH:
        return [unwrap(element) if element else None for element in elements]
    return list(elements)


class _MissingType:
    """An optional argument left out, as a script leaves it out."""

    def __repr__(self):
        return "quillpost.Missing"


Missing = _MissingType()


def invoke(pointer, dispid, flags, arguments, wrap, unwrap, what):
    """IDispatch::Invoke with arguments in call order; the result as a Python value."""
    count = len(arguments)
    args = (VARIANT * max(1, count))()
    for position, value in enumerate(reversed(arguments)):
        lib.VariantInit(ctypes.byref(args[position]))
        try:
            to_variant(value, args[position], wrap)
        except Exception:
            for made in args[:position]:
                lib.VariantClear(ctypes.byref(made))
            raise
    put = flags == DISPATCH_PROPERTYPUT
    named = (ctypes.c_int32 * 1)(DISPID_PROPERTYPUT)
    params = DISPPARAMS(args, named if put else None, count, 1 if put else 0)
    result = VARIANT()
    lib.VariantInit(ctypes.byref(result))
    exception = EXCEPINFO()
    argument_error = ctypes.c_uint32()
    try:
        hr = call(pointer, 6, (ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16, ctypes.c_void_p,
                               ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p),
                  dispid, ctypes.byref(IID_NULL), 0, flags, ctypes.byref(params),
                  None if put else ctypes.byref(result), ctypes.byref(exception), ctypes.byref(argument_error))
        if hr < 0:
            description = bstr_text(exception.bstrDescription) if hr == DISP_E_EXCEPTION else ""
            if hr == DISP_E_EXCEPTION and exception.scode < 0:
                hr = exception.scode
            raise Error(description or "%s failed" % what, hr)
        return from_variant(result, unwrap)
    finally:
        for field in (exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile):
            free_bstr(field)
        for made in args[:count]:
            lib.VariantClear(ctypes.byref(made))
        lib.VariantClear(ctypes.byref(result))


def dispid_of(pointer, name):
    encoded = ctypes.create_string_buffer(name.encode("utf-16-le") + b"\0\0")
    names = (ctypes.c_void_p * 1)(ctypes.addressof(encoded))
    ids = (ctypes.c_int32 * 1)()
    hr = call(pointer, 5, (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p),
              ctypes.byref(IID_NULL), names, 1, 0, ids)
    return ids[0] if hr == S_OK else None
