#pragma once

// The program's texts in the language of the environment's locale (LANG, LC_ALL, LC_MESSAGES,
// LANGUAGE), from the message catalogs of the application's text domain. Every text a person
// reads goes through `tr` where it is shown; logic keeps working on the untranslated texts.

// Takes the locale from the environment, except that numbers stay as the C locale writes and
// reads them, and makes `textDomain` the program's, bound to the catalogs beside the executable
// (the build tree's "locale" folder, or "../share/locale" once installed), in UTF-8. Main thread,
// once, before any text is shown (startApplication calls it); without it every text stays
// untranslated.
void startTranslations(const char* textDomain);

// The text domain's name, for the toolkits that translate the interface description themselves.
[[nodiscard]] const char* translationDomain();

// `text` translated, or `text` itself when the catalog has no translation (always for the empty
// text). The result lives as long as the program.
[[nodiscard, gnu::format_arg(1)]] const char* tr(const char* text);

// Marks `text` for the template of texts to translate where it is defined, for a `tr` where it is
// shown.
constexpr const char* N_(const char* text) {
    return text;
}
