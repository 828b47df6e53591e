// fuzz_line: typed statements through the whole interpreter, as at the prompt:
// the line editor, the tokenizer, the evaluators, the command loop with its
// statements, and the application's 43 commands. A board is selected before
// every input, so the device commands reach the stand-in link and decode what
// the records make the board answer.
//
// Input: the typed bytes (0x03 is Ctrl-C), a zero byte, a settings byte, then
// the reply records (standin.h).
//   settings  bits 0-1 FTP outcome of an update; bits 2-3 errorCounter at the start
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app.h"
#include "clilib.h"
#include "clilibapi.h"
#include "kemo_imp.h"
#include "standin.h"

namespace
{

// Endless loops (WHILE 1, a FOR to 0x7FFFFFFF) end the way a user ends them:
// with Ctrl-C, here once the interrupt flag has been looked at this often.
const unsigned k_patience = 2000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    standin_reset(nullptr, 0);
    ZuvorovaInit();
    // The device API object and its link are made once, as in the tool; the
    // stand-in socket stays open for every input.
    g_uart_flag = 0;
    Init();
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

    standin_reset(rest_size > 0 ? rest + 1 : nullptr, rest_size > 0 ? rest_size - 1 : 0);
    standin_ftp_outcome(settings & 3);
    standin_interrupt_after(k_patience);
    errorCounter = (settings >> 2) & 3;
    board_ip = 0x7F000001; // select "127.0.0.1"
    g_uart_flag = 0;
    g_uart_dev[0] = '\0';

    // A fresh interpreter for every input, as the tool starts: the symbol
    // table with HELP, then the command table.
    cli_init(cli_setup, 1500, 16);
    RegisterDebug();
    standin_console_input(data, typed);
    cli_set_io_hooks(standin_console_read, standin_console_output);
    ZuvorovaRun();
    return 0;
}
