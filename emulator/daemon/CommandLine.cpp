#include "emulator/daemon/CommandLine.h"

#include "driver/DriverBackend.h"
#include "driver/QvModel.h"
#include "emulator/DeviceConfig.h"
#include "emulator/FaultKind.h"
#include "emulator/FirmwareVersion.h"
#include "emulator/daemon/ControlClient.h"
#include "emulator/daemon/EmulatorDaemon.h"
#include "emulator/daemon/StopSignals.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>

namespace emulator::daemon {

namespace {

using Arguments = std::span<const std::string_view>;

// The model of a new device when the command line names none.
constexpr qvmodel::Model kDefaultModel = qvmodel::kRK7700;

// The usage text, around the list of models (modelChoices) and that of fault kinds (kFaultKinds).
constexpr std::string_view kUsageBeforeModels =
    R"(usage: rk7700-emu COMMAND [ARGUMENTS]

The emulated driver of the RK-7700 and its sibling models, with its devices.

  serve [--demo]          run the emulated driver in the foreground until SIGINT, SIGTERM
                          or SIGHUP; --demo acts as the person at the desk: it unplugs a
                          device 3 s after its update was confirmed and plugs it back 2 s
                          later
  plug [--model M] [--firmware V] [--letter L] [--driver D] [--serial S] [--port P]
                          make a new device, plug it in and print its id
                            M  )";
constexpr std::string_view kUsageAfterModels = R"(
                            V  the firmware release it runs, default 1.00
                            L  its compatibility letter, default A
                            D  the driver version it reports, default 2.0
                            S  its serial number, 1 to 31 printable ASCII characters;
                               default the next free one of RKEMU00001, RKEMU00002, ...
                            P  its port, 1 to 127; default the lowest free one
                          a device keeps both while the emulated driver runs; no two
                          devices it knows, plugged in or not, share either
  plug ID                 plug an unplugged device back in
  unplug ID|--all         unplug one device, or all of them
  fault ID KIND [N]       arm a fault of one of these kinds; N is a block, BYTE a byte of
                          it (default 0), CMD a driver command, V a release and LETTER the
                          letter it reports (default: the device's):
)";
constexpr std::string_view kUsageTail =
    R"(  fault ID clear          disarm every fault of a device
  notify ID               send the driver's notification message (the updater's event 3)
  status                  one line per device: id, plugged, model, firmware, letter, port,
                          serial number, faults
  --help                  show this text
  --version               show the version
)";

// The models a new device can be, from the model table, the default first and marked by
// `defaultMark`; or a product ID.
std::string modelChoices(std::string_view defaultMark) {
    // The default model opens the list, so the loop passes over it to avoid naming it twice.
    std::string choices = std::string(kDefaultModel.name) + std::string(defaultMark);
    for (const qvmodel::Model& model : qvmodel::kModels)
        if (model.productId != kDefaultModel.productId)
            choices += ", " + std::string(model.name);
    return choices + " or 0xPID";
}

// Where the fault kinds' synopses and their effects begin on their lines.
constexpr std::size_t kFaultIndent = 28;
// The synopsis gets 27 columns. The longest now, "corrupt-readback N [BYTE]", takes 25, which
// leaves two spaces before the effect.
constexpr std::size_t kEffectColumn = kFaultIndent + 27;

std::string buildUsage() {
    std::string usage = std::string(kUsageBeforeModels) + modelChoices(" (default)") +
                        std::string(kUsageAfterModels);
    for (const FaultKindRow& row : kFaultKinds) {
        std::string line = std::string(kFaultIndent, ' ') + faultSynopsis(row.kind);
        // Pads a short line, but would also cut a longer one: a new fault kind whose synopsis
        // exceeds 27 characters needs a wider column.
        line.resize(kEffectColumn, ' ');
        usage += line + std::string(row.effect) + '\n';
    }
    return usage += kUsageTail;
}

// A column of `status`: at least `width` characters, and at least two spaces before the next.
std::string column(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size() + 2), ' ');
    return text;
}

ParsedCommandLine usageError(std::string error) {
    return {std::nullopt, std::move(error)};
}

ParsedCommandLine parsed(Command command) {
    return {std::move(command), {}};
}

// Decimal, or hexadecimal after 0x when `hex` is allowed.
std::optional<std::uint32_t> number(std::string_view text, bool hex = false) {
    int base = 10;
    // "0x" with nothing after it does not count as a prefix; it is read as decimal, stops at the x
    // and is refused.
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check refuses trailing characters such as "12a". A minus sign is refused too, since
    // from_chars takes none for an unsigned type, and a value over 32 bits comes back as an error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Device ids are decimal and start above 0, so "0" is refused like text that is no number.
std::optional<std::uint32_t> deviceId(std::string_view text) {
    const auto id = number(text);
    return id && *id != 0 ? id : std::nullopt;
}

// A model name is tried first. Anything else must carry the 0x prefix, so a bare number that names
// no model is refused instead of being taken as a product ID.
std::optional<std::uint16_t> productId(std::string_view text) {
    if (const auto model = qvmodel::byName(text))
        return model->productId;
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return std::nullopt;
    const auto value = number(text, true);
    // The limit keeps the cast below from dropping bits: 0x12207 is refused rather than becoming
    // 0x2207.
    if (!value || *value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// "MAJOR.MINOR" as command 22 answers it: a release (stage 4), build 0.
std::optional<std::uint32_t> driverVersion(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto major = number(text.substr(0, dot));
    const auto minor = number(text.substr(dot + 1));
    // Each part has one byte in the word, and a larger one would spill into its neighbour.
    if (!major || !minor || *major > 255 || *minor > 255)
        return std::nullopt;
    // "2.1" gives 0x02010400: major 2 in the top byte, minor 1 below it, then stage 4 and build 0.
    return *major << 24 | *minor << 16 | 4u << 8;
}

std::optional<char> letter(std::string_view text) {
    if (text.size() != 1 || text[0] < 'A' || text[0] > 'Z')
        return std::nullopt;
    return text[0];
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

ParsedCommandLine parseNewDevice(Arguments arguments) {
    driver::wire::PlugNew plug{0, kDefaultModel.productId, "1.00", 'A', 0x02000400, "", 0};
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view option = arguments[i];
        if (i + 1 == arguments.size())
            return usageError("plug: " + std::string(option) + " needs a value");
        const std::string_view value = arguments[i + 1];
        if (option == "--model") {
            const auto id = productId(value);
            if (!id)
                return usageError("plug: unknown model " + quoted(value) + " (" + modelChoices("") +
                                  ")");
            plug.productId = *id;
        } else if (option == "--firmware") {
            if (!FirmwareVersion::parse(value, 'A'))
                return usageError("plug: invalid firmware version " + quoted(value) +
                                  " (a release such as 1.00)");
            plug.firmware = std::string(value);
        } else if (option == "--letter") {
            const auto given = letter(value);
            if (!given)
                return usageError("plug: invalid letter " + quoted(value) + " (one of A to Z)");
            plug.letter = *given;
        } else if (option == "--serial") {
            if (!driver::isSerialNumber(value))
                return usageError("plug: invalid serial number " + quoted(value) + " (1 to " +
                                  std::to_string(driver::kMaxSerialNumber) +
                                  " printable ASCII characters)");
            plug.serialNumber = std::string(value);
        } else if (option == "--port") {
            const auto port = number(value);
            if (!port || !isPort(*port))
                return usageError("plug: invalid port " + quoted(value) + " (" +
                                  std::to_string(kFirstPort) + " to " + std::to_string(kLastPort) +
                                  ")");
            plug.port = *port;
        } else if (option == "--driver") {
            const auto version = driverVersion(value);
            if (!version)
                return usageError("plug: invalid driver version " + quoted(value) +
                                  " (MAJOR.MINOR, such as 2.0)");
            plug.driverVersion = *version;
        } else {
            return usageError("plug: unknown option " + quoted(option));
        }
    }
    return parsed(ControlCommand{plug, ControlCommand::Output::device});
}

ParsedCommandLine parsePlug(Arguments arguments) {
    // A single word that is no option is an id to plug back in. No arguments at all make a new
    // device with the defaults, and a lone "--model" goes on to parseNewDevice, which reports the
    // missing value.
    if (arguments.size() == 1 && !arguments[0].starts_with("--")) {
        const auto id = deviceId(arguments[0]);
        if (!id)
            return usageError("plug: invalid device id " + quoted(arguments[0]));
        return parsed(ControlCommand{driver::wire::PlugIn{0, *id}});
    }
    return parseNewDevice(arguments);
}

ParsedCommandLine parseUnplug(Arguments arguments) {
    if (arguments.size() != 1)
        return usageError("unplug: give one device id or --all");
    // Tested before the id, which would refuse it as no number.
    if (arguments[0] == "--all")
        return parsed(ControlCommand{driver::wire::UnplugAll{}});
    const auto id = deviceId(arguments[0]);
    if (!id)
        return usageError("unplug: invalid device id " + quoted(arguments[0]));
    return parsed(ControlCommand{driver::wire::Unplug{0, *id}});
}

// The arguments after the fault's name.
std::optional<std::string> faultArguments(FaultKind kind, Arguments values,
                                          driver::wire::ArmFault& fault) {
    // Returns an error text, or nothing once `fault` has been filled in. The caller has already
    // set fault.kind to the typed name, which opens each message.
    const std::string name = fault.kind;
    const std::string synopsis = faultSynopsis(kind);
    switch (faultArgument(kind)) {
    case FaultArgument::none:
        if (!values.empty())
            return name + " takes no argument";
        return std::nullopt;
    case FaultArgument::block: {
        // The emptiness test guards values[0], here and in the condition below.
        const auto block = values.empty() ? std::nullopt : number(values[0]);
        // A byte offset left out counts as 0, while one that is given but unreadable leaves `byte`
        // empty and fails the check.
        const auto byte = values.size() == 2 ? number(values[1]) : std::optional<std::uint32_t>(0);
        // Only the byte is held to a range, so that it survives the cast to 8 bits; any 32-bit
        // block number passes this parser.
        if (values.empty() || values.size() > 2 || !block || !byte || *byte > 255)
            return name + " needs a block number" +
                   (faultKindRow(kind).byteOffset ? ", and may take a byte offset: " : ": ") +
                   synopsis;
        fault.number = *block;
        fault.byteOffset = static_cast<std::uint8_t>(*byte);
        return std::nullopt;
    }
    case FaultArgument::command: {
        // Hexadecimal is allowed here, so "33" and "0x21" name the same command.
        const auto command = values.size() == 1 ? number(values[0], true) : std::nullopt;
        if (!command)
            return name + " needs a driver command number: " + synopsis;
        fault.number = *command;
        return std::nullopt;
    }
    case FaultArgument::version:
        break;
    }
    // A 0 stands for no letter given. It cannot be confused with a typed one, since letter()
    // yields A to Z only.
    const auto given = values.size() == 2 ? letter(values[1]) : std::optional<char>(0);
    // The order matters: the emptiness test must come before values[0] is read.
    if (values.empty() || values.size() > 2 || !FirmwareVersion::parse(values[0], 'A') || !given)
        return name + " needs a release version and may take a letter: " + synopsis + ", such as " +
               name + " 1.02";
    fault.version = std::string(values[0]);
    fault.letter = *given;
    return std::nullopt;
}

ParsedCommandLine parseFault(Arguments arguments) {
    if (arguments.size() < 2)
        return usageError("fault: give a device id and a fault (or clear)");
    const auto id = deviceId(arguments[0]);
    if (!id)
        return usageError("fault: invalid device id " + quoted(arguments[0]));
    // "clear" is a word of this command and not a row of kFaultKinds, so it has to be caught
    // before the name lookup.
    if (arguments[1] == "clear") {
        if (arguments.size() != 2)
            return usageError("fault: clear takes no argument");
        return parsed(ControlCommand{driver::wire::ClearFaults{0, *id}});
    }
    const auto kind = faultKindByName(arguments[1]);
    if (!kind)
        return usageError("fault: unknown fault " + quoted(arguments[1]) +
                          " (see rk7700-emu --help)");
    driver::wire::ArmFault fault{0, *id, std::string(arguments[1]), 0, 0, {}, 0};
    // An empty result is success here; a value is the message to show.
    if (auto error = faultArguments(*kind, arguments.subspan(2), fault))
        return usageError("fault: " + *error);
    return parsed(ControlCommand{fault});
}

// `request` builds the message from the id. It is a plain function pointer, so a lambda passed for
// it may capture nothing.
ParsedCommandLine parseOneDevice(std::string_view command, Arguments arguments,
                                 driver::wire::ClientMessage (*request)(std::uint32_t)) {
    // A missing id, a surplus argument and an invalid id share the one error below.
    const auto id = arguments.size() == 1 ? deviceId(arguments[0]) : std::nullopt;
    if (!id)
        return usageError(std::string(command) + ": give one device id");
    return parsed(ControlCommand{request(*id)});
}

int serve(const ServeCommand& command, const platform::posix::SocketDirectory& directory,
          std::ostream& out, std::ostream& err) {
    // Before the daemon's threads start, so that they inherit the blocked signals.
    StopSignals signals;
    // Declared after the signals, so it is also destroyed before them, on the early return as well
    // as at the end.
    EmulatorDaemon daemon(directory, {command.demo});
    if (const auto error = daemon.open()) {
        err << "rk7700-emu: " << *error << '\n';
        return 1;
    }
    // Printed only after the daemon has opened, so the line tells a waiting script that the socket
    // is there. std::endl flushes it, as run() below does not return until the daemon stops.
    out << "rk7700-emu: serving at " << directory.socketPath().string()
        << (command.demo ? " (demo)" : "") << std::endl;
    daemon.run(signals.fd());
    return 0;
}

void print(const ControlCommand& command, const ControlClient::Answer& answer, std::ostream& out) {
    switch (command.output) {
    case ControlCommand::Output::nothing:
        break;
    case ControlCommand::Output::device:
        // The bare id on its own line, ready to be handed to later commands such as "unplug ID".
        out << answer.done.device << '\n';
        break;
    case ControlCommand::Output::status:
        for (const driver::wire::DeviceEntry& device : answer.devices)
            out << statusLine(device) << '\n';
        break;
    }
}

// Sends one request and waits for its answer. There are two ways to fail, both with exit code 1:
// no answer was obtained, or the daemon answered that it refused.
int control(const ControlCommand& command, const platform::posix::SocketDirectory& directory,
            std::ostream& out, std::ostream& err) {
    std::string error;
    auto client = ControlClient::connect(directory, error);
    // Without a connection nothing is asked, and `error` keeps what connect reported.
    const auto answer = client ? client->ask(command.request, error) : std::nullopt;
    if (!answer) {
        err << "rk7700-emu: " << error << '\n';
        return 1;
    }
    // Here the request did reach the daemon, so the reason comes from its answer and not from
    // `error`.
    if (!answer->done.ok) {
        err << "rk7700-emu: " << answer->done.error << '\n';
        return 1;
    }
    print(command, *answer, out);
    return 0;
}

} // namespace

ParsedCommandLine parseCommandLine(Arguments arguments) {
    if (arguments.empty())
        return usageError("no command given");
    // Help wins wherever it stands, so "plug --model --help" shows the usage instead of an error.
    // The bare word "help" counts only in first place.
    if (std::find_if(arguments.begin(), arguments.end(),
                     [](std::string_view each) { return each == "--help" || each == "-h"; }) !=
            arguments.end() ||
        arguments[0] == "help")
        return parsed(HelpCommand{});
    // With more arguments after it, "--version" falls through and is reported as an unknown
    // command.
    if (arguments.size() == 1 && arguments[0] == "--version")
        return parsed(VersionCommand{});
    const std::string_view command = arguments[0];
    const Arguments rest = arguments.subspan(1);
    if (command == "serve") {
        if (std::any_of(rest.begin(), rest.end(),
                        [](std::string_view each) { return each != "--demo"; }))
            return usageError("serve: the only option is --demo");
        // What is left can only be "--demo", perhaps repeated, so any argument at all switches the
        // demo on.
        return parsed(ServeCommand{!rest.empty()});
    }
    if (command == "plug")
        return parsePlug(rest);
    if (command == "unplug")
        return parseUnplug(rest);
    if (command == "fault")
        return parseFault(rest);
    if (command == "notify")
        return parseOneDevice(command, rest, [](std::uint32_t id) -> driver::wire::ClientMessage {
            return driver::wire::Notify{0, id};
        });
    if (command == "status") {
        if (!rest.empty())
            return usageError("status takes no argument");
        return parsed(ControlCommand{driver::wire::StatusQuery{}, ControlCommand::Output::status});
    }
    return usageError("unknown command " + quoted(command));
}

std::string_view usageText() {
    // Built on the first call and kept until the program ends, so the returned view stays valid.
    static const std::string usage = buildUsage();
    return usage;
}

std::string statusLine(const driver::wire::DeviceEntry& device) {
    std::ostringstream line;
    std::string model;
    if (const auto known = qvmodel::byProductId(device.productId)) {
        model = known->name;
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", device.productId);
        model = hex;
    }
    std::string faults;
    for (const std::string& fault : device.faults)
        faults += (faults.empty() ? "" : ", ") + fault;
    const std::string firmware =
        device.firmware + ' ' + device.letter + (device.bootLoader ? " (boot loader)" : "");
    line << std::left << std::setw(4) << device.id << std::setw(11)
         << (device.plugged ? "plugged" : "unplugged") << std::setw(9) << model
         << column(firmware, 8) << column("port " + std::to_string(device.port), 10) << "serial "
         << column(device.serialNumber, 0) << "faults: " << (faults.empty() ? "none" : faults);
    return line.str();
}

int runCommandLine(Arguments arguments, const platform::posix::SocketDirectory& directory,
                   std::ostream& out, std::ostream& err) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.command) {
        // Just the first line of the usage text, to keep the error message short.
        const std::string_view usage = usageText().substr(0, usageText().find('\n'));
        err << "rk7700-emu: " << parsed.error << '\n' << usage << "\nTry 'rk7700-emu --help'.\n";
        return 2;
    }
    if (std::holds_alternative<HelpCommand>(*parsed.command)) {
        out << usageText();
        return 0;
    }
    if (std::holds_alternative<VersionCommand>(*parsed.command)) {
        out << "rk7700-emu " << RK_VERSION << '\n';
        return 0;
    }
    if (const auto* command = std::get_if<ServeCommand>(&*parsed.command))
        return serve(*command, directory, out, err);
    // The command left over must be a ControlCommand: std::get throws for any other alternative,
    // so a new kind of command needs its own branch above.
    return control(std::get<ControlCommand>(*parsed.command), directory, out, err);
}

} // namespace emulator::daemon
