// The device client's answer reading: a chunked body joined, then the XML
// answer (first byte bit 0) or request parsed, with its element look-ups.
#include "FuzzSupport.h"
#include "mXML.h"

VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool request = data[0] & 1;
    // The receive takes the answer's bytes as Latin-1, as here.
    const QString raw = QString::fromLatin1(vesk::fuzz::bytes(data + 1, size - 1));
    const QString text = mXML::DechunkResponse(raw);
    RunAllCmd::XmlState st;
    const int r = mXML::ParseAdminXml(st, text, request);
    VESK_FUZZ_CHECK(r == 1 || r == 255 || r == -1);
    QString element;
    const qsizetype at = mXML::GetElementText(text, QStringLiteral("Output"), 1, element);
    VESK_FUZZ_CHECK(at >= 0 && at <= text.size());
    mXML::UnescapeText(element, true);
    mXML::DeviceErrorLine(st.Result);
    return 0;
}
