// fuzz_line: typed statements through the whole interpreter, as at the prompt:
// the line editor, the tokenizer, the evaluators, the command loop with its
// statements, and the application's 43 commands. A board is selected before
// every input, so the device commands reach the fake link and decode what
// the records make the board answer.
//
// Input: the typed bytes (0x03 is Ctrl-C), a zero byte, a settings byte, then
// the reply records (fuzz_link.h).
//   settings  bits 0-1 FTP outcome of an update; bits 2-3 silence count at the start
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app.h"
#include "board.h"
#include "fuzz_link.h"
#include "interpreter.h"
#include "standin.h"
#include "terminal.h"

namespace
{

// Endless loops (WHILE 1, a FOR to 0x7FFFFFFF) end the way a user ends them:
// with Ctrl-C, here once the interrupt flag has been looked at this often.
// Each pass of an empty loop body is a scan of the symbol table: a few
// dozen passes show the same as thousands, at a fraction of the time.
const unsigned k_patience = 50;

// Slots of the table after start-up (HELP and the command table).
int g_base_symbols = 0;

// What the board answers, for every link the session makes.
fuzz_feed g_feed;

} // namespace

// "uart_list" asks udev for the serial ports: some 20 ms of file-system
// reads per call, and Qt keeps part of what it allocates, which makes
// libFuzzer scan for leaks after every such input. The machine's ports are
// no input of this target: QSerialPortInfo::availablePorts() is replaced by
// one that gives the empty list, as on a machine without serial ports. The
// Qt headers are not on this target's include path, so it is defined by its
// linker name: a QList is returned through the caller's slot, and the empty
// QList is three zero words (data, begin, size).
extern "C" void *_ZN15QSerialPortInfo14availablePortsEv(void *list)
{
    memset(list, 0, 3 * sizeof(void *));
    return list;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    standin_reset();
    console_init();
    // Every link the session opens (a "uart_select" makes a serial one) is
    // played from the input.
    session().board_maker = [](const char *uart_dev) {
        return std::make_unique<Board>(std::make_unique<fuzz_link>(g_feed, uart_dev != nullptr));
    };
    // The device API object and its link are made once, as in the tool.
    session().open_board();
    // The interpreter as the tool starts it: the symbol table with HELP, then
    // the command table. Every input starts from this table.
    register_commands();
    g_base_symbols = interpreter().symbols.count;
    // A few boards heard on the network, so "list" has something to print.
    std::lock_guard<std::mutex> guard(ip_list_lock);
    ip_list[0x7F000001] = 1;
    ip_list[0x7F000102] = 2;
    ip_list[0xC0A80132] = 3;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    const size_t typed = nul ? (size_t)(nul - data) : size;
    const uint8_t *rest = nul ? nul + 1 : data + size;
    const size_t rest_size = (size_t)(data + size - rest);
    const uint8_t settings = rest_size > 0 ? rest[0] : 0;

    standin_reset();
    g_feed.reset(rest_size > 0 ? rest + 1 : nullptr, rest_size > 0 ? rest_size - 1 : 0);
    standin_ftp_outcome(settings & 3);
    standin_interrupt_after(k_patience);
    session().address = 0x7F000001; // select "127.0.0.1"
    session().serial = false;
    session().uart_dev[0] = '\0';
    if (!p_board) session().open_board(); // the previous input may have deselected
    p_board->set_address(session().address);
    p_board->set_silence_count((settings >> 2) & 3);

    // The interpreter as the tool starts it. Only what the previous input
    // made goes; registering the 44 commands anew for every input took a
    // fifth of the run time.
    cli_truncate_symbols(g_base_symbols);
    interpreter().macro_depth = 1;
    interpreter().number_base = 16;
    line_editor().reset();
    standin_console_input(data, typed);
    cli_set_io_hooks(standin_console_read, standin_console_output);
    console_run();
    // What this input made is released now, not by the next input: libFuzzer
    // runs a full leak scan after every input whose allocations and releases
    // do not balance, and that scan took most of the run time.
    cli_truncate_symbols(g_base_symbols);
    return 0;
}
