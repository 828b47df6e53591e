// orvel_board: the board as the Python module gives it, and the module's edge
// where results become exceptions. Internal to the module (python/).
//   g_exchange_lock / g_seen_lock  one exchange at a time; what the link saw
//   install_link_hooks  hands the module the link's trace lines, frames and upload progress
//   raise_error / argument_error   raise an orvel exception with function and request
//   arg_value / read_args   a command's arguments, checked against the console's table
//   keyword_of / describe_choices  an argument's Python name; its choices as text
//   record              a result with the console's stored field names
//   layout_value        a reply field decoded by the device layer's payload table
//   keep                an operation's value into a variable, its kind for run()
//   PyBoard             one board: its link, destination, waits and silence count; run()
//   open_udp / open_serial / discover / update   the module's functions over PyBoard
//   trace_lines / set_trace_keep / clear_trace   the kept trace lines
//   date_text           "YYYY-MM-DD hh:mm:ss"
#pragma once

#include <pybind11/pybind11.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "board_layout.h"
#include "link_channel.h"
#include "orvel_tables.h"
#include "oslite.h"

namespace py = pybind11;

namespace orvel_py
{

// One exchange at a time in the whole process: the device layer keeps the
// destination and the silence count in globals, set per board around a call.
extern std::mutex g_exchange_lock;
// Guards what the link saw: the kept trace lines and the latest request sent.
extern std::mutex g_seen_lock;
extern std::vector<unsigned char> g_last_request;
// Set while an update's progress callback runs on this thread, which then
// holds the exchange lock: a board call from there would wait for itself.
extern thread_local bool t_in_progress;

void install_link_hooks();

[[noreturn]] void raise_error(const char *cls, const std::string &message, int function,
                              const std::vector<unsigned char> &request,
                              const char *step = nullptr);
[[noreturn]] void argument_error(int function, const std::string &message);

// A typed argument's value: a number or a text.
struct arg_value {
    int number = 0;
    std::string text;
};

std::string keyword_of(const char *name);
std::string describe_choices(const py_arg &a);
// The values of a command's arguments in table order, from positional and
// keyword arguments, defaults for the rest. Everything is checked before the
// caller sends anything; a refusal raises ArgumentError.
std::vector<arg_value> read_args(const char *command, int function, const py::args &args,
                                 const py::kwargs &kwargs, bool keywords_only);

// A record of a command: each value set by its field name, checked against
// the table so a name that is not the console's can never reach Python.
class record
{
  public:
    explicit record(const char *command) : row_(py_result_of(command)), command_(command) {}
    record &set(const char *name, py::object value)
    {
        if (!has(name))
            throw std::logic_error(std::string(command_) + " has no stored field " + name);
        values_[name] = std::move(value);
        return *this;
    }
    record &set(const char *name, int v) { return set(name, py::int_(v)); }
    record &set(const char *name, long long v) { return set(name, py::int_(v)); }
    record &set(const char *name, const std::string &v) { return set(name, py::str(v)); }
    record &set(const char *name, const char *v) { return set(name, py::str(v)); }
    py::object make() const
    {
        return py::module_::import("orvel").attr("_make_record")(command_, values_);
    }
    bool has(const char *name) const
    {
        for (int i = 0; row_ && i < row_->count; i++)
            if (strcmp(row_->fields[i].name, name) == 0) return true;
        return false;
    }

  private:
    const py_result *row_;
    const char *command_;
    py::dict values_;
};

py::object layout_value(const board_layout *layout, const char *name, const unsigned char *p,
                        int len);

// Copies the answer (or one field of it) into to when there is one; gives
// the Result's kind, which run() raises for.
template <class T, class V> board_outcome_t keep(V &to, const Result<T> &result)
{
    if (result.ok()) to = result.value;
    return result.kind;
}
template <class T, class V> board_outcome_t keep(V &to, const Result<T> &result, V T::*field)
{
    if (result.ok()) to = result.value.*field;
    return result.kind;
}

struct PyBoard {
    std::unique_ptr<Board> dev;
    std::string where; // address or serial device
    unsigned int addr = 0;
    bool serial = false;
    unsigned int wait_ms = 1000;
    int tries = 3;

    void check_open() const
    {
        if (!dev) raise_error("Error", "the board " + where + " is closed", 0, {});
        if (t_in_progress)
            raise_error("Error", "a board cannot be used from an update's progress callback", 0,
                        {});
    }

    // Runs op (device calls only, giving the kind of the operation's Result)
    // with the GIL released, this board's reply wait in place, and Ctrl-C
    // caught; then raises what the outcome says. KeyboardInterrupt wins over
    // everything.
    template <class F> bool run(int function, F op, bool nak_ends_list = false)
    {
        check_open();
        board_outcome_t outcome;
        std::vector<unsigned char> request;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(g_exchange_lock);
            {
                std::lock_guard<std::mutex> seen(g_seen_lock);
                g_last_request.clear();
            }
            board_set_reply_wait(wait_ms, tries);
            OS_ClearInterrupt();
            OS_CatchInterrupt(1);
            outcome = op();
            OS_CatchInterrupt(0);
            std::lock_guard<std::mutex> seen(g_seen_lock);
            request = g_last_request;
        }
        if (OS_Interrupted()) {
            OS_ClearInterrupt();
            PyErr_SetInterruptEx(SIGINT);
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        if (request.size() >= 2) function = request[1];
        // A list the board ends with a NAK: the NAK is its quiet end.
        if (nak_ends_list && outcome == BOARD_OUTCOME_NAK) return false;
        raise_for(outcome, function, request);
        return true;
    }

    static void raise_for(board_outcome_t outcome, int function,
                          const std::vector<unsigned char> &request)
    {
        switch (outcome) {
        case BOARD_OUTCOME_OK:
            return;
        case BOARD_OUTCOME_SILENT:
            raise_error("NoAnswer", "no answer from the board", function, request);
        case BOARD_OUTCOME_NAK:
            raise_error("Refused", "the board refused the request (NAK)", function, request);
        case BOARD_OUTCOME_ACK_NO_DATA:
            raise_error("BadReply", "the board answered ACK without data", function, request);
        case BOARD_OUTCOME_WRONG:
            raise_error("BadReply", "the board's reply is not the answer asked for", function,
                        request);
        case BOARD_OUTCOME_SHORT:
            raise_error("BadReply", "the board's reply is too short", function, request);
        case BOARD_OUTCOME_REFUSED:
            raise_error("ArgumentError", "refused before sending; nothing sent", function, request);
        case BOARD_OUTCOME_PORT_GONE:
            raise_error("NoAnswer", "the serial port is gone", function, request);
        case BOARD_OUTCOME_INTERRUPTED:
            raise_error("Error", "the wait was interrupted", function, request);
        case BOARD_OUTCOME_SEND_FAILED:
            break;
        }
        raise_error("Error", "the request could not be sent", function, request);
    }
};

std::unique_ptr<PyBoard> open_udp(const std::string &address, double timeout, int tries);
std::unique_ptr<PyBoard> open_serial(const std::string &path, double timeout, int tries);
std::vector<std::string> discover(double seconds);
void update(PyBoard &b, const std::string &path, const py::object &progress);
std::vector<std::string> trace_lines();
void set_trace_keep(int lines);
void clear_trace();
std::string date_text(int year, int month, int day, int hour, int minute, int second);

} // namespace orvel_py
