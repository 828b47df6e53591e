// fuzz_piped: bytes on standard input that is not a terminal. They are a
// script: whatever they hold, the requests sent must be exactly those that
// the same bytes sent as a script text (-c, a script file) give, with the
// same replies from the board. Any editing key acting on piped bytes, a line
// end read differently, or a control byte let through in one of the two
// shows up as a difference.
//
// Input: two bytes (little-endian) giving the length of the standard input,
// those bytes, a settings byte, then the reply records (fuzz_link.h).
//   settings  bits 0-1 FTP outcome of an update; bits 2-3 silence count at the start
#include <cstdint>
#include <cstring>
#include <vector>

#include "app.h"
#include "board.h"
#include "fuzz_link.h"
#include "interpreter.h"
#include "standin.h"
#include "terminal.h"

namespace
{

// Endless loops end with a Ctrl-C after this many looks at the interrupt flag.
const unsigned k_patience = 50;

int g_base_symbols = 0;

// What the board answers, and every request the runs sent.
fuzz_feed g_feed;

const uint8_t *g_stdin;
size_t g_stdin_size, g_stdin_pos;

// Standard input as a pipe gives it: every byte as it is, then the end.
int piped_byte(unsigned char *c)
{
    if (g_stdin_pos >= g_stdin_size) return 0;
    *c = g_stdin[g_stdin_pos++];
    return 1;
}

void discard(const void *, unsigned) {}

struct run_input {
    const uint8_t *records;
    size_t records_size;
    uint8_t settings;
};

// The tool as it starts for every run: the board at 127.0.0.1 selected over
// UDP, the table after start-up, base 16.
void start_run(const run_input &in)
{
    standin_reset();
    g_feed.reset(in.records, in.records_size);
    standin_ftp_outcome(in.settings & 3);
    standin_interrupt_after(k_patience);
    cli_truncate_symbols(g_base_symbols);
    interpreter().macro_depth = 1;
    interpreter().number_base = 16;
    session().drop_board();
    session().serial = false;
    session().uart_dev[0] = '\0';
    session().open_board();
    session().address = 0x7F000001;
    p_board->set_address(session().address);
    p_board->set_silence_count((in.settings >> 2) & 3);
}

} // namespace

// No serial ports on a fuzzing machine (see fuzz_line.cpp).
extern "C" void *_ZN15QSerialPortInfo14availablePortsEv(void *list)
{
    memset(list, 0, 3 * sizeof(void *));
    return list;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    standin_reset();
    console_init();
    session().board_maker = [](const char *uart_dev) {
        return std::make_unique<Board>(std::make_unique<fuzz_link>(g_feed, uart_dev != nullptr));
    };
    session().open_board();
    register_commands();
    g_base_symbols = interpreter().symbols.count;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    size_t typed = (size_t)data[0] | (size_t)data[1] << 8;
    if (typed > size - 2) typed = size - 2;
    const uint8_t *text = data + 2;
    const uint8_t *rest = text + typed;
    const size_t rest_size = (size_t)(data + size - rest);
    run_input in{rest_size > 1 ? rest + 1 : nullptr, rest_size > 1 ? rest_size - 1 : 0,
                 rest_size > 0 ? rest[0] : (uint8_t)0};

    // Piped: standard input read by the console as the tool reads a pipe.
    start_run(in);
    const int piped_before = cli_failure_count();
    g_stdin = text;
    g_stdin_size = typed;
    g_stdin_pos = 0;
    cli_set_io_hooks(piped_byte, discard);
    cli_set_script_input(1);
    cli_run("imx > ", nullptr);
    cli_flush_output();
    cli_set_script_input(0);
    const std::vector<uint8_t> piped = g_feed.sent;
    const int piped_failures = cli_failure_count() - piped_before;

    // The same bytes as a script text.
    start_run(in);
    const int before = cli_failure_count();
    console_run_text(reinterpret_cast<const char *>(text), typed);
    const std::vector<uint8_t> scripted = g_feed.sent;

    if (piped != scripted)
        standin_fail("piped input sent %zu request bytes, the same script %zu, or other ones",
                     piped.size(), scripted.size());
    // The exit status follows the failures: it must not differ either.
    if ((cli_failure_count() - before > 0) != (piped_failures > 0))
        standin_fail("piped input failed %d statements, the same script %d", piped_failures,
                     cli_failure_count() - before);
    cli_set_io_hooks(nullptr, nullptr);
    cli_truncate_symbols(g_base_symbols);
    return 0;
}
