/*
 * Takes the last charset parameter of the Content-Type, or a default chosen by MIME type, and
 * decodes the whole body with it in one go.
 */
#include "platform/http_text.h"

#include <QStringDecoder>

namespace vorqa {

std::optional<QString> decodeHttpText(const HttpHeaders& headers, const QByteArray& body)
{
    const QByteArray contentType = findHeader(headers, "Content-Type").value_or(QByteArray());
    QByteArray mimeType = contentType;
    QByteArray charset;
    const auto parts = contentType.split(';');
    if (!parts.isEmpty()) mimeType = parts.first().trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset=")) {
            charset = parameter.mid(8).trimmed();
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty()) charset = mimeType == "application/json" ? "UTF-8" : "ISO-8859-1";

    // Stateless makes a sequence cut off at the end of the body an error.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) return std::nullopt;
    QString text = decoder.decode(body);
    // Asked only after the assignment to QString, which is what runs the decoding.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace vorqa
