#include "platform/Translation.h"

#include "platform/ExecutableFolder.h"

#include <clocale>
#include <libintl.h>

namespace {

constexpr const char* kTextDomain = "rk7700-updater";

} // namespace

void startTranslations() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    if (const auto folder = findBesideExecutable({"locale", "../share/locale"}))
        bindtextdomain(kTextDomain, folder->c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
}

const char* translationDomain() {
    return kTextDomain;
}

const char* tr(const char* text) {
    // gettext answers the empty text with the catalog's header.
    if (text == nullptr || *text == '\0')
        return text;
    return dgettext(kTextDomain, text);
}
