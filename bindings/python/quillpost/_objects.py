"""Python classes over the library's objects: one per class, its properties and methods made from the
class's member table (names, parameters and help texts as `quillpost --list` shows them), each
reaching the object through GetIDsOfNames and Invoke; and the event sinks of connect()."""
import ctypes
import sys
import threading

from . import _com
from ._classes import CLASSES


class Object:
    """An object of the library. Members not in the table are still reached by name (letter case
    ignored): reading one reads a property, and obj.call(name, ...) calls a method."""

    _class = None  # the class's entry of CLASSES

    def __init__(self, pointer=None):
        if pointer is None:
            pointer = _com.create(self._class["clsid"])
        object.__setattr__(self, "_pointer", pointer)
        object.__setattr__(self, "_ids", {})
        object.__setattr__(self, "_sinks", {})

    # Lifetime: release() (or the end of a with block, or garbage collection) drops the reference.
    def release(self):
        pointer = self.__dict__.get("_pointer")
        if pointer:
            for handler in list(self._sinks):
                self.disconnect(handler)
            object.__setattr__(self, "_pointer", None)
            _com.release(pointer)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.release()

    def __del__(self):
        try:
            self.release()
        except Exception:
            pass

    def _live(self):
        if not self._pointer:
            raise ValueError("the %s object has been released" % type(self).__name__)
        return self._pointer

    def _dispid(self, name):
        key = name.lower()
        if key not in self._ids:
            dispid = _com.dispid_of(self._live(), name)
            if dispid is None:
                raise AttributeError("%s has no member %r" % (type(self).__name__, name))
            self._ids[key] = dispid
        return self._ids[key]

    def _invoke(self, name, flags, arguments):
        return _com.invoke(self._live(), self._dispid(name), flags, arguments, _pointer_of, wrap, name)

    def call(self, name, *arguments):
        """Calls the method name with the arguments; Missing leaves an optional one out."""
        return self._invoke(name, _com.DISPATCH_METHOD, arguments)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return self._invoke(name, _com.DISPATCH_PROPERTYGET, ())

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError("%s has no member %r" % (type(self).__name__, name))
        if isinstance(getattr(type(self), name, None), property):
            object.__setattr__(self, name, value)
        else:
            self._invoke(name, _com.DISPATCH_PROPERTYPUT, (value,))

    def __eq__(self, other):
        return isinstance(other, Object) and _identity(self._live()) == _identity(other._live())

    def __hash__(self):
        return _identity(self._live())

    # Events.
    def connect(self, handler):
        """Delivers the object's events to handler: each event calls handler's method of the
        event's name (OnSent, OnError, ...) if it has one, on the thread that fires it (a worker
        thread of the library). An exception a method raises is printed and dropped."""
        events = self._class.get("events")
        if events is None:
            raise TypeError("%s objects fire no events" % type(self).__name__)
        if handler in self._sinks:
            return
        iid = _com.GUID.of(events[0])
        container = _com.query(self._live(), _com.IID_IConnectionPointContainer)
        point = ctypes.c_void_p()
        try:
            _com.check(_com.call(container, 4, (ctypes.c_void_p, ctypes.c_void_p), ctypes.byref(iid),
                                 ctypes.byref(point)), "no connection point for the events")
        finally:
            _com.release(container)
        sink = _Sink(handler, iid, events[1])
        cookie = ctypes.c_uint32()
        hr = _com.call(point, 5, (ctypes.c_void_p, ctypes.c_void_p), sink.pointer, ctypes.byref(cookie))
        sink.release()
        if hr < 0:
            _com.release(point.value)
            raise _com.Error("the events could not be connected", hr)
        self._sinks[handler] = (point.value, cookie.value)

    def disconnect(self, handler=None):
        """Stops delivering events to handler (to every handler when none is given)."""
        for connected in [handler] if handler is not None else list(self._sinks):
            point, cookie = self._sinks.pop(connected)
            _com.call(point, 6, (ctypes.c_uint32,), cookie)
            _com.release(point)


def _identity(pointer):
    unknown = _com.query(pointer, _com.IID_IUnknown)
    _com.release(unknown)
    return unknown


def _pointer_of(value):
    return value._live() if isinstance(value, Object) else None


def wrap(pointer):
    """The Python object of an IDispatch pointer the library returned (with a reference of its own):
    of the class whose interface it answers, else a plain Object."""
    for name, cls in _CLASSES.items():
        answered = _com.query(pointer, _com.GUID.of(CLASSES[name]["iid"]))
        if answered:
            return cls(answered)
    _com.add_ref(pointer)
    return Object(pointer)


def _make_method(name, parameters, required, help_text):
    def method(self, *arguments, **keywords):
        positions = {parameter.lower(): i for i, parameter in enumerate(parameters)}
        values = list(arguments) + [_com.Missing] * (len(parameters) - len(arguments))
        for keyword, value in keywords.items():
            if keyword.lower() not in positions:
                raise TypeError("%s() has no parameter %r" % (name, keyword))
            values[positions[keyword.lower()]] = value
        if len(values) > len(parameters):
            raise TypeError("%s() takes %d arguments, %d given" % (name, len(parameters), len(arguments)))
        if any(value is _com.Missing for value in values[:required]):
            raise TypeError("%s() needs %s" % (name, ", ".join(parameters[:required])))
        while values and values[-1] is _com.Missing:
            values.pop()
        return self._invoke(name, _com.DISPATCH_METHOD, values)

    method.__name__ = name
    signature = ", ".join(p if i < required else p + "=..." for i, p in enumerate(parameters))
    method.__doc__ = "%s(%s)%s" % (name, signature, "\n\n" + help_text if help_text else "")
    return method


def _make_property(name, readable, writable, help_text):
    get = (lambda self: self._invoke(name, _com.DISPATCH_PROPERTYGET, ())) if readable else None
    put = (lambda self, value: self._invoke(name, _com.DISPATCH_PROPERTYPUT, (value,))) if writable else None
    return property(get, put, doc=help_text or None)


def _make_class(name, entry):
    namespace = {"_class": entry, "__doc__": "The library's %s object." % name, "__module__": "quillpost"}
    accessors = {}
    for (member, kind), (_, parameters, required, help_text) in entry["members"].items():
        if kind == "method":
            namespace[member] = _make_method(member, parameters, required, help_text)
        else:
            readable, writable, text = accessors.get(member, (False, False, ""))
            accessors[member] = (readable or kind == "get", writable or kind == "put", text or help_text)
    for member, (readable, writable, help_text) in accessors.items():
        namespace[member] = _make_property(member, readable, writable, help_text)
    return type(name, (Object,), namespace)


_CLASSES = {name: _make_class(name, entry) for name, entry in CLASSES.items()}


class _Sink:
    """An IDispatch object made in Python that answers the event interface iid and turns each
    Invoke into a call of the handler's method of the event's name."""

    _alive = set()  # sinks the library may still hold, kept from garbage collection
    _lock = threading.Lock()
    _PROTOTYPES = [
        ctypes.CFUNCTYPE(_com.HRESULT, ctypes.c_void_p, ctypes.POINTER(_com.GUID), ctypes.POINTER(ctypes.c_void_p)),
        ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p),
        ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p),
        ctypes.CFUNCTYPE(_com.HRESULT, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)),
        ctypes.CFUNCTYPE(_com.HRESULT, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p),
        ctypes.CFUNCTYPE(_com.HRESULT, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                         ctypes.c_uint32, ctypes.c_void_p),
        ctypes.CFUNCTYPE(_com.HRESULT, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32,
                         ctypes.c_uint16, ctypes.POINTER(_com.DISPPARAMS), ctypes.c_void_p, ctypes.c_void_p,
                         ctypes.c_void_p),
    ]

    def __init__(self, handler, iid, members):
        self.handler = handler
        self.iids = (_com.IID_IUnknown, _com.IID_IDispatch, iid)
        self.events = {dispid: name for (name, kind), (dispid, *_) in members.items()}
        self.count = 1
        functions = (self._query, self._add_ref, self._release, self._type_info_count, self._type_info,
                     self._ids_of_names, self._invoke)
        self.functions = [prototype(function) for prototype, function in zip(self._PROTOTYPES, functions)]
        self.vtable = (ctypes.c_void_p * len(self.functions))(
            *[ctypes.cast(function, ctypes.c_void_p) for function in self.functions])
        self.object = (ctypes.c_void_p * 1)(ctypes.addressof(self.vtable))
        self.pointer = ctypes.addressof(self.object)
        with self._lock:
            self._alive.add(self)

    def release(self):
        self._release(None)

    def _query(self, this, iid, out):
        if any(iid.contents == known for known in self.iids):
            out[0] = self.pointer
            self._add_ref(this)
            return _com.S_OK
        out[0] = None
        return _com.E_NOINTERFACE

    def _add_ref(self, this):
        with self._lock:
            self.count += 1
            return self.count

    def _release(self, this):
        with self._lock:
            self.count -= 1
            if self.count == 0:
                self._alive.discard(self)
            return self.count

    def _type_info_count(self, this, count):
        count[0] = 0
        return _com.S_OK

    def _type_info(self, this, index, lcid, out):
        return -0x7FFFBFFF  # E_NOTIMPL

    def _ids_of_names(self, this, iid, names, count, lcid, ids):
        return -0x7FFDFFFA  # DISP_E_UNKNOWNNAME: the library calls by dispatch id

    def _invoke(self, this, dispid, iid, lcid, flags, params, result, exception, argument_error):
        name = self.events.get(dispid)
        method = getattr(self.handler, name, None) if name else None
        if method is None:
            return _com.S_OK
        try:
            p = params.contents
            arguments = [_com.from_variant(p.rgvarg[p.cArgs - 1 - i], wrap) for i in range(p.cArgs)]
            method(*arguments)
        except Exception:
            sys.excepthook(*sys.exc_info())
        return _com.S_OK


Mail = _CLASSES["Mail"]
FastSender = _CLASSES["FastSender"]
Certificate = _CLASSES["Certificate"]
CertificateCollection = _CLASSES["CertificateCollection"]
