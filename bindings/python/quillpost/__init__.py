"""Quillpost from Python: the library's Mail, FastSender, Certificate and CertificateCollection
objects, driven by their member names as scripts drive them.

    import quillpost
    with quillpost.Mail() as m:
        m.ServerAddr = "smtp.example.com"
        m.FromAddr = "ann@example.com"
        m.AddRecipient("Bob", "bob@example.com", 0)
        m.Subject = "Hello"
        m.BodyText = "Hi Bob"
        if m.SendMail() != 0:
            print(m.GetLastErrorText())

Values cross as str, int, bool, float, None, bytes (byte arrays) and datetime (dates); a Certificate
goes where one is expected. A refused call raises quillpost.Error with the library's description
and code. help(quillpost.Mail) lists every member with what it means."""
from ._com import Error, Missing
from ._objects import Certificate, CertificateCollection, FastSender, Mail, Object
from ._version import VERSION as __version__

__all__ = ["Mail", "FastSender", "Certificate", "CertificateCollection", "Object", "Error", "Missing"]
