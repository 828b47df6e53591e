// Writes the Wireshark dissector: its Lua source with the field table put in
// at the marker line, taken from the tool's own payload layout table and
// function names, so that the dissector and the tool cannot disagree.
//   orvel-dissector-gen TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "board_layout.h"
#include "link_channel.h"

namespace
{

const char k_marker[] = "-- @FIELD_TABLE@";

// One filter field per name: the kind Wireshark gives it. Numbers of any
// width share one kind.
const char *kind_of(board_field_type type)
{
    switch (type) {
    case BOARD_FIELD_IPV4:
        return "ipv4";
    case BOARD_FIELD_TEXT:
        return "text";
    case BOARD_FIELD_BYTES:
        return "bytes";
    default:
        return "uint";
    }
}

bool fields_lua(std::ostream &out, const board_field *fields, int count,
                std::map<std::string, std::string> &kinds, const char *function)
{
    out << "{";
    for (int i = 0; i < count; i++) {
        const board_field &f = fields[i];
        auto known = kinds.find(f.name);
        if (known != kinds.end() && known->second != kind_of(f.type)) {
            fprintf(stderr, "field %s of %s is %s here and %s elsewhere\n", f.name, function,
                    kind_of(f.type), known->second.c_str());
            return false;
        }
        kinds[f.name] = kind_of(f.type);
        out << (i ? ", " : " ") << "{\"" << f.name << "\", " << f.offset << ", " << f.width
            << ", \"" << board_field_type_name(f.type) << "\"}";
    }
    out << (count ? " }" : "}");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream table;
    table << "-- Generated from the tool's payload layout table; do not edit.\n";
    table << "local FUNCTION_NAMES = {\n";
    for (int fn = 0; fn < 256; fn++)
        if (const char *name = board_function_name(fn))
            table << "    [" << fn << "] = \"" << name << "\",\n";
    table << "}\n";
    table << "local LAYOUTS = {\n";
    std::map<std::string, std::string> kinds;
    int count = 0;
    const board_layout *layouts = board_layouts(&count);
    for (int i = 0; i < count; i++) {
        const board_layout &l = layouts[i];
        const char *name = board_function_name(l.fn);
        if (!name || std::string(name) != l.name) {
            fprintf(stderr, "function %d is %s in the layouts but %s in the link\n", l.fn, l.name,
                    name ? name : "unknown");
            return 1;
        }
        table << "    [" << l.fn << "] = {\n        request = ";
        if (!fields_lua(table, l.request, l.request_count, kinds, l.name)) return 1;
        table << ",\n        reply = ";
        if (!fields_lua(table, l.reply, l.reply_count, kinds, l.name)) return 1;
        table << ",\n    },\n";
    }
    table << "}\n";

    std::ostringstream lua;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line == k_marker) {
            lua << table.str();
            placed = true;
        } else {
            lua << line << '\n';
        }
    }
    if (!placed) {
        fprintf(stderr, "%s has no line %s\n", argv[1], k_marker);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << lua.str();
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
