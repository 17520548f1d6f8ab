#include "server/users/user_text.h"

#include <QByteArray>
#include <QString>
#include <algorithm>

#include "common/cp1252.h"

namespace ostrel {

std::string ToNormalFormC(const std::string& utf8) {
    // Plain ASCII is its own normal form.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return utf8;
    }
    QString typed = QString::fromStdString(utf8);
    QString composed = typed.normalized(QString::NormalizationForm_C);
    QByteArray bytes = composed.toUtf8();
    std::string result(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    typed.fill(QChar(0));
    composed.fill(QChar(0));
    bytes.fill('\0');
    return result;
}

std::string FirstUnsendableCharacter(
    std::initializer_list<std::reference_wrapper<const std::string>> texts) {
    for (const std::string& text : texts) {
        std::string refused = FirstNonCp1252Character(text);
        if (!refused.empty()) return refused;
    }
    return {};
}

}  // namespace ostrel
