// board_layout: the named fields of every request and reply payload the tool
// sends or reads, one table for the whole project. The frame trace decodes
// with it, and the Wireshark dissector's field table is generated from it.
//
//   board_field_type     - how a field's bytes read (u8, u16le, u32le, ipv4, text, bytes)
//   board_field          - one named field: offset, width, type
//   board_layout         - the request and reply fields of one function
//   board_layouts        - the whole table, in function order
//   board_layout_of      - the layout of a function number, or null
//   board_field_type_name - "u8", "u16le", ... as the generated table spells them
//   board_format_fields  - "name=value ..." for the fields a payload holds whole
#pragma once

#include <string>

enum board_field_type {
    BOARD_FIELD_U8,
    BOARD_FIELD_U16LE,
    BOARD_FIELD_U32LE,
    BOARD_FIELD_IPV4,  // 4 bytes, most significant first
    BOARD_FIELD_TEXT,  // ends at its first zero byte or at the end of the field
    BOARD_FIELD_BYTES, // shown as hex
};

// A width of BOARD_FIELD_REST takes every payload byte from offset on.
const int BOARD_FIELD_REST = -1;

struct board_field {
    const char *name; // snake_case, what the field is; one type per name across the table
    int offset;       // from the first payload byte
    int width;        // bytes, or BOARD_FIELD_REST
    board_field_type type;
};

struct board_layout {
    int fn;           // function number
    const char *name; // the function's name in the protocol vocabulary
    const board_field *request;
    int request_count;
    const board_field *reply;
    int reply_count;
};

const board_layout *board_layouts(int *count);
const board_layout *board_layout_of(int fn);
const char *board_field_type_name(board_field_type type);
// Fields that lie wholly within the len payload bytes, in table order,
// separated by one space; a text in double quotes with anything unprintable
// as \xNN.
std::string board_format_fields(const board_field *fields, int count, const unsigned char *payload,
                                int len);
