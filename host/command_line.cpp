/*
 * Turns the raw arguments into Qt strings, keeping one entry per argument so that a rejected one
 * still holds its place.
 */
#include "host/command_line.h"

#include <QStringDecoder>

namespace vorqa::host {
namespace {

QString argumentText(const char* bytes)
{
    // A leading byte-order mark is data here, kept like any other character.
    QStringDecoder decoder(QStringConverter::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(bytes));
    // Checked before the cut, so a bad byte beyond the limit also empties the argument.
    if (decoder.hasError()) return {};
    if (text.size() > argumentUnitLimit) {
        text.truncate(argumentUnitLimit);
        if (text.back().isHighSurrogate()) return {};
    }
    return text;
}

} // namespace

QStringList commandLineArgumentsUtf8(int argc, char** argv)
{
    QStringList arguments;
    // Starts past the program name and stops early at a null pointer.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        arguments.append(argumentText(argv[i]));
    return arguments;
}

} // namespace vorqa::host
