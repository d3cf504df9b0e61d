/*
 * Sets up gettext for the whole process and looks texts up in the current domain.
 */
#include "platform/Translation.h"

#include "platform/ExecutableFolder.h"

#include <clocale>
#include <libintl.h>

void startTranslations(const char* textDomain) {
    std::setlocale(LC_ALL, "");
    // Must follow the LC_ALL call, which would otherwise replace it with the environment's number
    // format.
    std::setlocale(LC_NUMERIC, "C");
    if (const auto folder = findBesideExecutable({"locale", "../share/locale"}))
        bindtextdomain(textDomain, folder->c_str());
    bind_textdomain_codeset(textDomain, "UTF-8");
    textdomain(textDomain);
}

const char* translationDomain() {
    // A null argument only asks for the current domain and changes nothing.
    return textdomain(nullptr);
}

const char* tr(const char* text) {
    // gettext answers the empty text with the catalog's header.
    if (text == nullptr || *text == '\0')
        return text;
    return gettext(text);
}
