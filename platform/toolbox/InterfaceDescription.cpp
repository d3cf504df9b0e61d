/*
 * Reads a GtkBuilder XML document into plain descriptions of windows, their controls and menu
 * bars. Expat first builds a tree of elements, then a reader walks that tree, checks ids, classes
 * and values, and fills the description. The first fault in either stage stops the work, and the
 * caller gets a message with the line number instead of a partial result. Control identifiers and
 * commands are packed from four-character codes found in object ids and action names.
 */
#include "platform/toolbox/InterfaceDescription.h"

#include "platform/Translation.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <expat.h>
#include <memory>
#include <set>
#include <utility>

namespace platform::toolbox {

namespace {

// The document as a tree of elements; the reader below interprets it.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Character data directly inside this element, joined together; text inside a child belongs to
    // that child.
    std::string text;
    // Children are held by pointer, so an element's address stays the same while its parent's
    // vector grows. The builder's stack of open elements relies on this.
    std::vector<std::unique_ptr<XmlElement>> children;
    // Where the start tag stood, for messages written after the parser is gone.
    unsigned long line = 0;

    [[nodiscard]] const std::string* attribute(std::string_view key) const {
        for (const auto& [attributeName, value] : attributes)
            if (attributeName == key)
                return &value;
        return nullptr;
    }
};

// Deeper documents are refused, so that the recursive reading below stays shallow.
constexpr std::size_t kMaxDepth = 64;

// Receives expat's callbacks, with itself as the user data, and assembles the tree. `open_` is the
// path from the root to the innermost element that has not ended yet; new elements and text are
// attached to its last entry.
class XmlTreeBuilder {
public:
    explicit XmlTreeBuilder(XML_Parser parser) : parser_(parser) {}

    static void start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XmlTreeBuilder*>(self)->startElement(name, attributes);
    }
    static void end(void* self, const XML_Char*) {
        static_cast<XmlTreeBuilder*>(self)->open_.pop_back();
    }
    static void text(void* self, const XML_Char* data, int length) {
        auto* builder = static_cast<XmlTreeBuilder*>(self);
        // Expat may deliver one run of text in several pieces, so each piece is appended.
        if (!builder->open_.empty())
            builder->open_.back()->text.append(data, static_cast<std::size_t>(length));
    }
    static void doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        // Custom entities can only be declared in a document type declaration, so stopping here
        // also rules out entity expansion.
        static_cast<XmlTreeBuilder*>(self)->fail("document type declarations are not allowed");
    }

    std::unique_ptr<XmlElement> root;
    std::string error;

private:
    void startElement(const XML_Char* name, const XML_Char** attributes) {
        // The stack holds the ancestors of the new element, so with 64 already open the 65th level
        // is refused.
        if (open_.size() >= kMaxDepth) {
            fail("elements are nested too deeply");
            return;
        }
        auto element = std::make_unique<XmlElement>();
        element->name = name;
        element->line = XML_GetCurrentLineNumber(parser_);
        // Expat passes names and values alternately, ended by a null name.
        for (const XML_Char** attribute = attributes; *attribute; attribute += 2)
            element->attributes.emplace_back(attribute[0], attribute[1]);
        // The address is taken now because the unique_ptr is empty once it has been moved into the
        // tree.
        XmlElement* added = element.get();
        // The stack is empty only at the root, since XML allows just one outermost element.
        if (open_.empty())
            root = std::move(element);
        else
            open_.back()->children.push_back(std::move(element));
        open_.push_back(added);
    }

    void fail(const char* message) {
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + message;
        // XML_FALSE makes the stop final: XML_Parse then returns an error, and readXml reports the
        // message stored here.
        XML_StopParser(parser_, XML_FALSE);
    }

    XML_Parser parser_;
    std::vector<XmlElement*> open_;
};

// The outcome of readXml: a root with an empty error, or a null root with a message.
struct XmlDocument {
    std::unique_ptr<XmlElement> root;
    std::string error;
};

XmlDocument readXml(std::string_view xml) {
    // XML_Parse takes the length as an int, so a longer text could not be passed in one call.
    if (xml.size() > static_cast<std::size_t>(INT_MAX))
        return {nullptr, "the document is too large"};
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    XmlTreeBuilder builder(parser.get());
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &XmlTreeBuilder::start, &XmlTreeBuilder::end);
    XML_SetCharacterDataHandler(parser.get(), &XmlTreeBuilder::text);
    XML_SetStartDoctypeDeclHandler(parser.get(), &XmlTreeBuilder::doctype);
    // XML_TRUE marks this as the last piece of input, so a document that breaks off early is an
    // error.
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        // The builder's own message takes precedence, because after a stop expat itself would only
        // report that parsing was aborted.
        if (builder.error.empty())
            builder.error = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                            ": " + XML_ErrorString(XML_GetErrorCode(parser.get()));
        return {nullptr, builder.error};
    }
    return {std::move(builder.root), {}};
}

bool endsWith(std::string_view text, std::string_view end) {
    // The size comparison comes first; without it the subtraction would wrap for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A property's text as shown: translated when the description marks it translatable, as GTK's
// reader of the same file does.
std::string shownText(const XmlElement& property) {
    // Without the attribute, or with any other value, the text is used as written.
    const std::string* translatable = property.attribute("translatable");
    if (translatable && (*translatable == "yes" || *translatable == "true" || *translatable == "1"))
        return tr(property.text.c_str());
    return property.text;
}

// Maps a GTK class to the toolbox's kind of control. An unlisted class gives nothing, which
// readControl reports as a fault. Both combo box classes become the same kind.
std::optional<ControlKind> kindOfClass(std::string_view className) {
    if (className == "GtkButton")
        return ControlKind::pushButton;
    if (className == "GtkLabel")
        return ControlKind::staticText;
    if (className == "GtkProgressBar")
        return ControlKind::progressBar;
    if (className == "GtkComboBox" || className == "GtkComboBoxText")
        return ControlKind::popupButton;
    if (className == "GtkImage")
        return ControlKind::imageView;
    return std::nullopt;
}

// A label as shown, and its mnemonic: "_Update" is "Update" with 'U'; "__" is one underscore.
std::pair<std::string, char> withoutMnemonic(const std::string& label) {
    std::string shown;
    char mnemonic = 0;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // An underscore is dropped and the character after it kept, but only the first such
        // character becomes the mnemonic: "_Save _As" gives "Save As" with 'S'. In "a__b" the
        // second underscore is kept and marks nothing, giving "a_b". An underscore at the very end
        // has nothing to mark and stays.
        if (label[i] == '_' && i + 1 < label.size()) {
            ++i;
            if (label[i] != '_' && mnemonic == 0)
                mnemonic = label[i];
        }
        shown += label[i];
    }
    return {shown, mnemonic};
}

// The properties of one object that the toolbox uses.
struct Properties {
    // The optional fields tell an absent property from one that was set, because the defaults are
    // chosen where the properties are used.
    std::optional<std::string> label;
    std::optional<bool> useUnderline;
    std::optional<bool> visible;
    std::optional<bool> sensitive;
    std::optional<std::string> actionName;
    std::string tooltip;
    std::optional<std::string> title;
    std::optional<int> defaultWidth;
    std::optional<int> defaultHeight;
    std::string accessibleName;
};

// The label as shown and its mnemonic (0 for a label without use-underline).
std::pair<std::string, char> shownLabel(const Properties& properties) {
    // A missing label counts as empty text rather than as a fault.
    std::string label = properties.label.value_or(std::string());
    if (properties.useUnderline.value_or(false))
        return withoutMnemonic(label);
    return {std::move(label), '\0'};
}

} // namespace

// Interprets the element tree; the first fault ends the reading with its message.
class InterfaceReader {
public:
    // Looks only at the <object> elements directly under the root; other elements there are passed
    // over.
    bool read(const XmlElement& root) {
        if (root.name != "interface")
            return fail(root, "the root element is <" + root.name + ">, not <interface>");
        for (const auto& child : root.children) {
            if (child->name != "object")
                continue;
            if (!readTopLevel(*child))
                return false;
        }
        return true;
    }

    InterfaceDescription description;
    std::string error;

private:
    // Records the message and returns false, so that callers can report a fault and leave in one
    // statement.
    bool fail(const XmlElement& where, const std::string& message) {
        error = "line " + std::to_string(where.line) + ": " + message;
        return false;
    }

    // The id and class of an object; every id may appear once in the document.
    bool objectNames(const XmlElement& object, std::string& id, std::string& className) {
        // Call this once per object: it records the id, so a second call for the same object would
        // report its own id as a duplicate. Objects without an id are allowed and get an empty
        // one; callers that need an id check for that themselves.
        const std::string* classAttribute = object.attribute("class");
        if (!classAttribute)
            return fail(object, "an <object> has no class");
        className = *classAttribute;
        const std::string* idAttribute = object.attribute("id");
        id = idAttribute ? *idAttribute : std::string();
        if (!id.empty() && !ids_.insert(id).second)
            return fail(object, "the object id \"" + id + "\" is used twice");
        return true;
    }

    bool readTopLevel(const XmlElement& object) {
        std::string id, className;
        if (!objectNames(object, id, className))
            return false;
        if (className == "GtkMenuBar")
            return readMenuBar(object, id);
        // Matching the ending accepts GtkWindow as well as GtkApplicationWindow.
        if (endsWith(className, "Window"))
            return readWindow(object, id);
        // Other top-level objects are not an error. Their own ids are still recorded, but their
        // contents are not read.
        return true;
    }

    static std::optional<bool> parseBool(std::string_view text) {
        std::string lower(text);
        // The parameter is an unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "true" || lower == "yes" || lower == "t" || lower == "y" || lower == "1")
            return true;
        if (lower == "false" || lower == "no" || lower == "f" || lower == "n" || lower == "0")
            return false;
        // Anything else, including empty text or a word with spaces around it, is left for the
        // caller to report.
        return std::nullopt;
    }

    bool boolProperty(const XmlElement& property, const std::string& name,
                      std::optional<bool>& out) {
        // Reads the raw text, not the translated one, so that a translation cannot change the
        // value.
        out = parseBool(property.text);
        if (!out)
            return fail(property,
                        "the property " + name + " is \"" + property.text + "\", not a boolean");
        return true;
    }

    bool intProperty(const XmlElement& property, const std::string& name, std::optional<int>& out) {
        int value = 0;
        const char* end = property.text.data() + property.text.size();
        const auto [stop, failure] = std::from_chars(property.text.data(), end, value);
        // The whole text must be a number that fits an int: "640" passes, while "640px" stops at
        // the 'p' and is refused, as are empty text and "+5".
        if (failure != std::errc() || stop != end)
            return fail(property,
                        "the property " + name + " is \"" + property.text + "\", not a number");
        out = value;
        return true;
    }

    // Collects the known properties of one object. Unknown ones are ignored, and when a property
    // is repeated the last one wins. Nested objects are left to the callers, apart from the
    // accessible child, which holds the accessible name.
    bool readProperties(const XmlElement& object, Properties& out) {
        for (const auto& element : object.children) {
            if (element->name == "child") {
                if (const std::string* internal = element->attribute("internal-child");
                    internal && *internal == "accessible")
                    readAccessibleName(*element, out.accessibleName);
                continue;
            }
            if (element->name != "property")
                continue;
            const std::string* nameAttribute = element->attribute("name");
            if (!nameAttribute)
                return fail(*element, "a <property> has no name");
            std::string name = *nameAttribute;
            // Both spellings of a name are accepted: "use_underline" is handled as
            // "use-underline".
            std::replace(name.begin(), name.end(), '_', '-');
            const std::string text = shownText(*element);
            bool ok = true;
            if (name == "label")
                out.label = text;
            else if (name == "use-underline")
                ok = boolProperty(*element, name, out.useUnderline);
            else if (name == "visible")
                ok = boolProperty(*element, name, out.visible);
            else if (name == "sensitive")
                ok = boolProperty(*element, name, out.sensitive);
            else if (name == "action-name")
                out.actionName = text;
            else if (name == "tooltip-text")
                out.tooltip = text;
            else if (name == "title")
                out.title = text;
            else if (name == "default-width")
                ok = intProperty(*element, name, out.defaultWidth);
            else if (name == "default-height")
                ok = intProperty(*element, name, out.defaultHeight);
            if (!ok)
                return false;
        }
        return true;
    }

    // Searches the objects inside the accessible child for their name property. `out` is left as
    // it was when there is none.
    static void readAccessibleName(const XmlElement& child, std::string& out) {
        for (const auto& object : child.children) {
            if (object->name != "object")
                continue;
            for (const auto& property : object->children) {
                const std::string* name = property->attribute("name");
                if (property->name == "property" && name &&
                    (*name == "AtkObject::accessible-name" || *name == "accessible-name"))
                    out = shownText(*property);
            }
        }
    }

    // Turns the action name, if there is one, into a command code. An object without an action
    // name is no fault and leaves `out` untouched; a malformed name is a fault.
    bool command(const XmlElement& object, const Properties& properties, OSType& out) {
        if (!properties.actionName)
            return true;
        const auto found = InterfaceDescription::commandFromActionName(*properties.actionName);
        if (!found)
            return fail(object, "the action name \"" + *properties.actionName +
                                    "\" is not \"win.\" followed by a four-character command");
        out = *found;
        return true;
    }

    // The objects packed into `object` (its <child> elements, internal children aside).
    static std::vector<const XmlElement*> packedObjects(const XmlElement& object,
                                                        const char* childType = nullptr) {
        // The pointers are borrowed from the element tree and are valid only as long as it exists.
        std::vector<const XmlElement*> objects;
        for (const auto& child : object.children) {
            if (child->name != "child" || child->attribute("internal-child"))
                continue;
            const std::string* type = child->attribute("type");
            // A null `childType` takes children of every type. With "submenu", a child that has no
            // type attribute is skipped too.
            if (childType && (!type || *type != childType))
                continue;
            for (const auto& packed : child->children)
                if (packed->name == "object")
                    objects.push_back(packed.get());
        }
        return objects;
    }

    bool readWindow(const XmlElement& object, const std::string& name) {
        if (name.empty())
            return fail(object, "a window has no id");
        Properties properties;
        if (!readProperties(object, properties))
            return false;
        WindowDescription window;
        window.name = name;
        window.title = properties.title.value_or(std::string());
        // -1 stands for a size that the document does not give.
        window.defaultWidth = properties.defaultWidth.value_or(-1);
        window.defaultHeight = properties.defaultHeight.value_or(-1);
        if (!readControls(object, window.controls))
            return false;
        // The window is added only after its controls have been read without a fault.
        description.windows_.push_back(std::move(window));
        return true;
    }

    // Walks the packed objects depth first and puts the controls into one flat list, each parent
    // before its descendants. Each call goes down two elements, <child> and <object>, so kMaxDepth
    // limits the recursion to 32 nested calls.
    bool readControls(const XmlElement& container, std::vector<ControlDescription>& controls) {
        for (const XmlElement* object : packedObjects(container)) {
            std::string id, className;
            if (!objectNames(*object, id, className))
                return false;
            // A colon in the id marks a control, and such an id must then be valid. Other objects
            // are plain containers: a box "row" adds nothing itself, but a button "okay:1" inside
            // it is still found below.
            if (id.find(':') != std::string::npos && !readControl(*object, id, className, controls))
                return false;
            if (!readControls(*object, controls))
                return false;
        }
        return true;
    }

    // Builds one control from an object whose id contains a colon. The identifier, the class and
    // the properties must all be valid, and the control is appended only at the end, so a fault
    // leaves no half-filled entry in the list.
    bool readControl(const XmlElement& object, const std::string& id, const std::string& className,
                     std::vector<ControlDescription>& controls) {
        const auto identifier = InterfaceDescription::identifierFromObjectId(id);
        if (!identifier)
            return fail(object, "the object id \"" + id +
                                    "\" is not a control identifier (four characters, a colon, "
                                    "a number)");
        const auto kind = kindOfClass(className);
        if (!kind)
            return fail(object, "the control " + id + " is a " + className +
                                    ", which is no kind of control");
        Properties properties;
        if (!readProperties(object, properties))
            return false;
        ControlDescription control;
        control.builderId = id;
        control.identifier = *identifier;
        control.kind = *kind;
        std::tie(control.text, control.mnemonic) = shownLabel(properties);
        control.accessibleName = properties.accessibleName;
        control.tooltip = properties.tooltip;
        // The defaults differ: a control is hidden unless it is marked visible, but enabled unless
        // it is marked insensitive.
        control.visible = properties.visible.value_or(false);
        control.enabled = properties.sensitive.value_or(true);
        if (!command(object, properties, control.command))
            return false;
        controls.push_back(std::move(control));
        return true;
    }

    bool readMenuBar(const XmlElement& object, const std::string& name) {
        if (name.empty())
            return fail(object, "a menu bar has no id");
        MenuBarDescription menuBar;
        menuBar.name = name;
        // Each object packed directly into the bar is a menu: its label is the title, and its
        // submenu supplies the items. One without a submenu becomes a menu with no items.
        for (const XmlElement* entry : packedObjects(object)) {
            std::string id, className;
            if (!objectNames(*entry, id, className))
                return false;
            Properties properties;
            if (!readProperties(*entry, properties))
                return false;
            MenuDescription menu;
            menu.builderId = id;
            std::tie(menu.title, menu.mnemonic) = shownLabel(properties);
            if (!readMenuItems(*entry, menu.items))
                return false;
            menuBar.menus.push_back(std::move(menu));
        }
        description.menuBars_.push_back(std::move(menuBar));
        return true;
    }

    // The items of the submenus of `entry`, nested submenus flattened, separators left out.
    bool readMenuItems(const XmlElement& entry, std::vector<MenuItemDescription>& items) {
        // For a menu holding "Open" and "Recent", where "Recent" has a submenu of "A" and "B", the
        // resulting list is "Open", "A", "B".
        for (const XmlElement* submenu : packedObjects(entry, "submenu")) {
            std::string submenuId, submenuClass;
            if (!objectNames(*submenu, submenuId, submenuClass))
                return false;
            for (const XmlElement* object : packedObjects(*submenu)) {
                std::string id, className;
                if (!objectNames(*object, id, className))
                    return false;
                // GtkSeparatorMenuItem also ends in "MenuItem", so it needs its own test. Objects
                // skipped here have already had their ids checked for duplicates.
                if (className == "GtkSeparatorMenuItem" || !endsWith(className, "MenuItem"))
                    continue;
                // For each object at most one of the two calls adds anything: readMenuItem leaves
                // out an object with a submenu, and readMenuItems finds nothing in an object
                // without one.
                if (!readMenuItem(*object, id, items) || !readMenuItems(*object, items))
                    return false;
            }
        }
        return true;
    }

    bool readMenuItem(const XmlElement& object, const std::string& id,
                      std::vector<MenuItemDescription>& items) {
        Properties properties;
        if (!readProperties(object, properties))
            return false;
        // The title's properties have been read by now, so a malformed boolean in it is still a
        // fault, but its action name is not examined.
        if (!packedObjects(object, "submenu").empty())
            return true; // a submenu's title, not an item
        MenuItemDescription item;
        item.builderId = id;
        std::tie(item.label, item.mnemonic) = shownLabel(properties);
        item.enabled = properties.sensitive.value_or(true);
        if (!command(object, properties, item.command))
            return false;
        items.push_back(std::move(item));
        return true;
    }

    // The non-empty ids met so far, shared by windows, controls and menus, so a menu item cannot
    // reuse a control's id.
    std::set<std::string> ids_;
};

// Runs both stages and returns either a description or an error message. The description holds
// copies of the strings it needs, so the element tree can be dropped on return.
InterfaceDescription::Result InterfaceDescription::parse(std::string_view xml) {
    XmlDocument document = readXml(xml);
    if (!document.root)
        return {std::nullopt, document.error};
    InterfaceReader reader;
    if (!reader.read(*document.root))
        return {std::nullopt, reader.error};
    return {std::move(reader.description), {}};
}

// The result points into this description's own storage and must not outlive it. The name has to
// match the object id exactly.
const WindowDescription* InterfaceDescription::findWindow(std::string_view name) const {
    for (const auto& window : windows_)
        if (window.name == name)
            return &window;
    return nullptr;
}

// The same lookup for menu bars, with the same lifetime for the result.
const MenuBarDescription* InterfaceDescription::findMenuBar(std::string_view name) const {
    for (const auto& menuBar : menuBars_)
        if (menuBar.name == name)
            return &menuBar;
    return nullptr;
}

namespace {

bool isCodeCharacter(char c) {
    // Printable ASCII, space included. The colon is excluded because it separates the code from
    // the number in an object id. Bytes of multi-byte UTF-8 characters fall outside the range
    // whether char is signed or not.
    return c >= 0x20 && c <= 0x7E && c != ':';
}

OSType codeOf(std::string_view text) {
    OSType code = 0;
    // The first character ends up in the highest byte: "quit" becomes 0x71756974. Both callers
    // pass exactly four characters, which fill the 32 bits.
    for (char c : text)
        code = code << 8 | static_cast<unsigned char>(c);
    return code;
}

} // namespace

std::optional<OSType> InterfaceDescription::commandFromActionName(std::string_view actionName) {
    constexpr std::string_view prefix = "win.";
    // The length must match exactly: "win.quit" has eight characters and gives the code of "quit",
    // while "win.close" has nine and is refused.
    if (actionName.size() != prefix.size() + 4 || actionName.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view code = actionName.substr(prefix.size());
    if (!std::all_of(code.begin(), code.end(), isCodeCharacter))
        return std::nullopt;
    return codeOf(code);
}

std::optional<ControlID> InterfaceDescription::identifierFromObjectId(std::string_view objectId) {
    // Six is the shortest valid id: four characters, the colon and one digit. Checking the size
    // first also keeps the index 4 within the text.
    if (objectId.size() < 6 || objectId[4] != ':')
        return std::nullopt;
    const std::string_view signature = objectId.substr(0, 4);
    // A colon inside the first four characters is refused here, so "a:bc:1" is no identifier
    // although its fifth character is a colon.
    if (!std::all_of(signature.begin(), signature.end(), isCodeCharacter))
        return std::nullopt;
    const std::string_view number = objectId.substr(5);
    SInt32 id = 0;
    const auto [stop, failure] = std::from_chars(number.data(), number.data() + number.size(), id);
    // The number must fill the rest of the id and fit an SInt32. "butn:12" gives the code
    // 0x6275746E and 12, and a minus sign is accepted, but "butn:12a" is refused because parsing
    // stops at the 'a'.
    if (failure != std::errc() || stop != number.data() + number.size())
        return std::nullopt;
    return ControlID{codeOf(signature), id};
}

} // namespace platform::toolbox
