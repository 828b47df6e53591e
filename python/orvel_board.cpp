// The Python module's board and its edge: what the link saw, the argument
// checks, the records, the exchanges run without the GIL and with Ctrl-C
// caught, discovery and the firmware update. Failures become exceptions here;
// everything below reports results.
#include "orvel_board.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>

#include "output.h"
#include "socket.h"

namespace orvel_py
{

// --- What the link saw -------------------------------------------------------------
// The latest trace lines (for a failing test's report) and the latest request
// sent (carried by every exception). The link calls in on the thread that
// moves the frame; a lock keeps the two readers apart.
std::mutex g_seen_lock;
std::deque<std::string> g_trace;
size_t g_trace_keep = 64;
std::vector<unsigned char> g_last_request;
// What an update has reached, from the frames: 251 sent (install), 253 sent
// (status polls), the latest status the board gave.
std::atomic<int> g_update_stage{0};
std::atomic<int> g_update_status{-1};
std::atomic<int> g_update_polls{0};

void keep_trace_line(const char *line)
{
    std::lock_guard<std::mutex> lock(g_seen_lock);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    g_trace.push_back(text);
    while (g_trace.size() > g_trace_keep)
        g_trace.pop_front();
}

void see_frame(const link_frame_t *f)
{
    if (f->ftp || f->len < 4 || f->bytes[0] != CMDMSG_SYNC) return;
    const int fn = f->bytes[1];
    if (f->sent) {
        std::lock_guard<std::mutex> lock(g_seen_lock);
        g_last_request.assign(f->bytes, f->bytes + f->len);
        if (fn == Fn::UpdateVersionGuard && g_update_stage < 1) g_update_stage = 1;
        if (fn == Fn::GetUpdateStatus) g_update_stage = 2;
    } else if (!f->skipped && fn == Fn::GetUpdateStatus && f->len >= 5) {
        g_update_status = f->bytes[4];
        g_update_polls++;
    }
}

// Upload progress comes from the child process that runs the transfer:
// through memory it shares with this one.
struct upload_progress {
    std::atomic<long long> sent;
    std::atomic<long long> total;
};
upload_progress *g_upload = nullptr;

void note_upload(long long sent, long long total)
{
    if (!g_upload) return;
    g_upload->total = total;
    g_upload->sent = sent;
}

std::mutex g_exchange_lock;
thread_local bool t_in_progress = false;

// --- Exceptions -----------------------------------------------------------------------

void raise_error(const char *cls, const std::string &message, int function,
                 const std::vector<unsigned char> &request, const char *step)
{
    py::gil_scoped_acquire gil;
    py::module_ orvel = py::module_::import("orvel");
    py::object type = orvel.attr(cls);
    py::bytes req(reinterpret_cast<const char *>(request.data()), request.size());
    py::object error =
        step ? type(message, function, req, py::str(step)) : type(message, function, req);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

void argument_error(int function, const std::string &message)
{
    raise_error("ArgumentError", message, function, {});
}

// --- Argument checks from the console's table -------------------------------------------

// "range min" and "mux-0" as Python names.
std::string keyword_of(const char *name)
{
    std::string k(name);
    for (char &c : k)
        if (c == ' ' || c == '-') c = '_';
    return k;
}

bool address_ok(const std::string &text)
{
    if (text.empty()) return true;
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255) return false;
        parts++;
        if (i == text.size()) break;
        if (text[i] != '.') return false;
        i++;
    }
    return parts == 4;
}

std::string describe_choices(const py_arg &a)
{
    std::string s;
    for (int i = 0; i < a.choice_count; i++) {
        if (i) s += ", ";
        s += std::to_string(a.choices[i].value);
        if (a.choices[i].label[0]) s += std::string(" ") + a.choices[i].label;
    }
    return s;
}

// The arguments as given, by place or keyword, in the table's order; an
// empty object for each one not given.
static std::vector<py::object> given_args(const py_command *row, const char *command, int function,
                                          const py::args &args, const py::kwargs &kwargs,
                                          bool keywords_only)
{
    const int count = row ? row->count : 0;
    if (keywords_only && !args.empty())
        argument_error(function, std::string(command) + " takes keyword arguments only");
    if ((int)args.size() > count)
        argument_error(function, "too many arguments: " + std::to_string(args.size()) + " given, " +
                                     std::to_string(count) + " taken");
    std::vector<py::object> given((size_t)count);
    for (size_t i = 0; i < args.size(); i++)
        given[i] = py::reinterpret_borrow<py::object>(args[i]);
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        int at = -1;
        for (int i = 0; i < count; i++)
            if (keyword_of(row->args[i].name) == key) at = i;
        if (at < 0) argument_error(function, "unknown argument " + key);
        if (given[(size_t)at]) argument_error(function, "argument " + key + " given twice");
        given[(size_t)at] = py::reinterpret_borrow<py::object>(item.second);
    }
    return given;
}

// A number argument checked against its choices or its range.
static int number_arg(const py_arg &a, const std::string &key, int function, const py::object &v)
{
    if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v))
        argument_error(function, key + " must be an integer");
    long long n = v.cast<long long>();
    if (a.choice_count > 0) {
        bool ok = false;
        for (int c = 0; c < a.choice_count; c++)
            ok = ok || a.choices[c].value == n;
        if (!ok)
            argument_error(function, key + " " + std::to_string(n) + " refused: one of " +
                                         describe_choices(a));
    } else if (n < a.min || n > a.max) {
        argument_error(function, key + " " + std::to_string(n) + " refused: " +
                                     std::to_string(a.min) + " to " + std::to_string(a.max));
    }
    return (int)n;
}

// A text argument checked against its room and, for an address, its form.
static std::string text_arg(const py_arg &a, const std::string &key, int function,
                            const py::object &v)
{
    if (!py::isinstance<py::str>(v)) argument_error(function, key + " must be a text");
    std::string text = v.cast<std::string>();
    if (a.size > 0 && (int)text.size() >= a.size)
        argument_error(function,
                       key + " refused: longer than " + std::to_string(a.size - 1) + " characters");
    if (a.kind == PY_ARG_ADDRESS && !address_ok(text))
        argument_error(function, key + " refused: \"" + text + "\" is not an IPv4 address");
    return text;
}

std::vector<arg_value> read_args(const char *command, int function, const py::args &args,
                                 const py::kwargs &kwargs, bool keywords_only)
{
    const py_command *row = py_command_of(command);
    const std::vector<py::object> given =
        given_args(row, command, function, args, kwargs, keywords_only);
    std::vector<arg_value> values(given.size());
    for (size_t i = 0; i < given.size(); i++) {
        const py_arg &a = row->args[i];
        const std::string key = keyword_of(a.name);
        arg_value &out = values[i];
        if (!given[i]) {
            if (a.required) argument_error(function, "missing argument " + key);
            out.number = a.def;
            out.text = a.def_text ? a.def_text : "";
        } else if (a.kind == PY_ARG_NUMBER) {
            out.number = number_arg(a, key, function, given[i]);
        } else {
            out.text = text_arg(a, key, function, given[i]);
        }
    }
    return values;
}

// --- Records named by the stored-results table --------------------------------------------

// Fields of a reply decoded by the device layer's payload table, by name.
py::object layout_value(const board_layout *layout, const char *name, const unsigned char *p,
                        int len)
{
    for (int i = 0; i < layout->reply_count; i++) {
        const board_field &f = layout->reply[i];
        if (strcmp(f.name, name) != 0) continue;
        if (f.offset + f.width > len) return py::none();
        const unsigned char *b = p + f.offset;
        switch (f.type) {
        case BOARD_FIELD_U8:
            return py::int_(b[0]);
        case BOARD_FIELD_U16LE:
            return py::int_(b[0] | b[1] << 8);
        case BOARD_FIELD_U32LE:
            return py::int_((unsigned long)b[0] | (unsigned long)b[1] << 8 |
                            (unsigned long)b[2] << 16 | (unsigned long)b[3] << 24);
        case BOARD_FIELD_TEXT:
            return py::str(std::string((const char *)b, strnlen((const char *)b, (size_t)f.width)));
        default:
            break;
        }
    }
    return py::none();
}

// --- The board ----------------------------------------------------------------------------

unsigned int parse_address(const std::string &text)
{
    if (text.empty() || !address_ok(text))
        argument_error(0, "\"" + text + "\" is not an IPv4 address");
    return Socket_Str2Addr(text.c_str());
}

void set_wait(PyBoard &b, double timeout, int tries)
{
    if (!(timeout > 0) || timeout > 3600)
        argument_error(0, "timeout must be above 0 and at most 3600 seconds");
    if (tries < 1 || tries > 100) argument_error(0, "tries must be 1 to 100");
    b.wait_ms = (unsigned int)(timeout * 1000 + 0.5);
    if (b.wait_ms == 0) b.wait_ms = 1;
    b.tries = tries;
}

std::unique_ptr<PyBoard> open_udp(const std::string &address, double timeout, int tries)
{
    auto b = std::make_unique<PyBoard>();
    b->addr = parse_address(address);
    b->where = address;
    set_wait(*b, timeout, tries);
    b->dev = std::make_unique<Board>();
    if (!b->dev->linked()) raise_error("Error", "no UDP socket for the board " + address, 0, {});
    b->dev->set_address(b->addr);
    return b;
}

std::unique_ptr<PyBoard> open_serial(const std::string &path, double timeout, int tries)
{
    auto b = std::make_unique<PyBoard>();
    b->serial = true;
    b->where = path;
    set_wait(*b, timeout, tries);
    {
        py::gil_scoped_release nogil;
        b->dev = std::make_unique<Board>(path.c_str());
    }
    if (!b->dev->linked()) raise_error("Error", "cannot open the serial device " + path, 0, {});
    return b;
}

// --- Boards heard on the network ------------------------------------------------------------

std::vector<std::string> discover(double seconds)
{
    if (!(seconds >= 0) || seconds > 3600) argument_error(0, "seconds must be 0 to 3600");
    std::vector<std::string> heard;
    unsigned int sock = 0;
    {
        py::gil_scoped_release nogil;
        sock = Socket_UDPServer(30003, 1);
    }
    if (sock == 0) raise_error("Error", "cannot listen on UDP port 30003", 0, {});
    OS_Deadline_t limit = OS_DeadlineIn((unsigned int)(seconds * 1000));
    bool interrupted = false;
    {
        py::gil_scoped_release nogil;
        OS_ClearInterrupt();
        OS_CatchInterrupt(1);
        unsigned char buf[1500];
        while (!OS_DeadlinePassed(limit) && !OS_Interrupted()) {
            unsigned int left = OS_DeadlineLeft(limit);
            if (Socket_IsRxPacketMS((int)sock, left < 100 ? (int)left : 100) <= 0) continue;
            unsigned int from = 0;
            unsigned short port = 0;
            if (Socket_ReceiveFrom(sock, buf, sizeof buf, &from, &port) < 0) continue;
            char text[40];
            std::string a = Socket_Addr2Str(text, from);
            bool known = false;
            for (const auto &h : heard)
                known = known || h == a;
            if (!known) heard.push_back(a);
        }
        OS_CatchInterrupt(0);
        interrupted = OS_Interrupted();
        OS_ClearInterrupt();
        Socket_Close(sock);
    }
    if (interrupted) {
        PyErr_SetInterruptEx(SIGINT);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    return heard;
}

// --- Firmware update --------------------------------------------------------------------------

struct update_job {
    PyBoard *board;
    std::string path;
    std::atomic<int> done{0};
    int result = -1;
};

void *run_update(void *arg)
{
    auto *job = static_cast<update_job *>(arg);
    job->result = job->board->dev->update_version(job->path.c_str()).code;
    job->done = 1;
    return nullptr;
}

const char *update_step()
{
    switch (g_update_stage.load()) {
    case 0:
        return "upload";
    case 1:
        return "install";
    default:
        return "status";
    }
}

// Hands the update's progress to the Python callback, each step once.
struct update_progress {
    const py::object &progress;
    long long shown_sent = -1;
    int shown_polls = 0, shown_stage = 0;

    void report()
    {
        if (progress.is_none()) return;
        if (g_upload && g_upload->sent != shown_sent && g_update_stage == 0) {
            shown_sent = g_upload->sent;
            progress("upload", shown_sent, (long long)g_upload->total);
        }
        if (g_update_stage >= 1 && shown_stage == 0) {
            shown_stage = 1;
            if (g_upload && g_upload->total > shown_sent)
                progress("upload", (long long)g_upload->total, (long long)g_upload->total);
            progress("install", 0, 0);
        }
        if (g_update_polls != shown_polls) {
            shown_polls = g_update_polls;
            progress("status", (int)g_update_status, 0);
        }
    }
};

// Refuses a path the console would refuse, and a board on a serial line.
void check_update(PyBoard &b, const std::string &path)
{
    b.check_open();
    const py_command *row = py_command_of("update");
    const int room = row && row->count > 0 ? row->args[0].size : 500;
    if (path.empty() || (int)path.size() >= room)
        argument_error(Fn::UpdateVersionGuard,
                       "path refused: 1 to " + std::to_string(room - 1) + " characters");
    if (b.serial)
        raise_error("UpdateFailed", "the update needs a board selected by address", 0, {},
                    "upload");
}

// Waits for the update task, reporting its progress meanwhile; true when
// Ctrl-C came. Called without the GIL.
bool follow_update(OS_Task_t task, update_job &job, update_progress &shown)
{
    bool interrupted = false;
    while (!job.done) {
        OS_MSleep(20);
        py::gil_scoped_acquire gil;
        try {
            t_in_progress = true;
            shown.report();
            t_in_progress = false;
        } catch (py::error_already_set &) {
            t_in_progress = false;
            // A callback that raises ends the update like Ctrl-C; its
            // error is what the caller gets.
            OS_SetInterrupt();
            OS_TaskJoin(task);
            throw;
        }
        if (!interrupted && PyErr_CheckSignals() != 0) {
            interrupted = true;
            OS_SetInterrupt();
            PyErr_Clear();
        }
    }
    OS_TaskJoin(task);
    return interrupted;
}

// Why the update failed, as the step it reached tells it; step is set to
// that step.
std::string update_failure(board_outcome_t outcome, const char *&step)
{
    step = update_step();
    if (g_update_stage == 0) {
        long long arrived = 0, size = 0;
        update_by_ftp_transfer(&arrived, &size);
        return "the upload failed (" + std::to_string(arrived) + " of " + std::to_string(size) +
               " bytes arrived)";
    }
    if (outcome == BOARD_OUTCOME_OK) {
        step = "status";
        return "the board still reports status " + std::to_string((int)g_update_status);
    }
    static const char *what[] = {"the board answered",
                                 "no answer",
                                 "NAK",
                                 "ACK without data",
                                 "a wrong reply",
                                 "a reply too short",
                                 "not sent",
                                 "refused",
                                 "interrupted",
                                 "the serial port is gone"};
    return std::string("the ") + (g_update_stage == 1 ? "install request" : "status request") +
           " got " + what[outcome];
}

// Runs the update on a task of its own, so this thread can hand the progress
// to the Python callback and see Ctrl-C while the upload, install and status
// polls go on.
void update(PyBoard &b, const std::string &path, const py::object &progress)
{
    check_update(b, path);
    update_job job;
    job.board = &b;
    job.path = path;
    board_outcome_t outcome;
    std::vector<unsigned char> request;
    update_progress shown{progress};
    bool interrupted = false;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(g_exchange_lock);
        g_update_stage = 0;
        g_update_polls = 0;
        g_update_status = -1;
        if (g_upload) {
            g_upload->sent = 0;
            g_upload->total = 0;
        }
        board_set_reply_wait(b.wait_ms, b.tries);
        OS_ClearInterrupt();
        OS_Task_t task = OS_TaskCreate(0, nullptr, run_update, 0, &job);
        if (!task)
            run_update(&job);
        else
            interrupted = follow_update(task, job, shown);
        outcome = b.dev->last_outcome();
        std::lock_guard<std::mutex> seen(g_seen_lock);
        request = g_last_request;
    }
    if (interrupted || OS_Interrupted()) {
        OS_ClearInterrupt();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    shown.report();
    if (job.result == 0) return;
    const char *step = nullptr;
    const std::string why = update_failure(outcome, step);
    int function = request.size() >= 2 ? (int)request[1] : (int)Fn::UpdateVersionGuard;
    raise_error("UpdateFailed", "update failed at " + std::string(step) + ": " + why, function,
                request, step);
}

// --- Module-wide settings -------------------------------------------------------------------

std::vector<std::string> trace_lines()
{
    std::lock_guard<std::mutex> lock(g_seen_lock);
    return std::vector<std::string>(g_trace.begin(), g_trace.end());
}

void set_trace_keep(int lines)
{
    std::lock_guard<std::mutex> lock(g_seen_lock);
    g_trace_keep = lines < 0 ? 0 : (size_t)lines;
    while (g_trace.size() > g_trace_keep)
        g_trace.pop_front();
}

void clear_trace()
{
    std::lock_guard<std::mutex> lock(g_seen_lock);
    g_trace.clear();
}

std::string date_text(int year, int month, int day, int hour, int minute, int second)
{
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
             second);
    return text;
}

// The device's notes go on the output path, which keeps them off the
// terminal while its observers (the trace kept for a report) still see them.
static void note_to_output(BoardNote kind, const char *line)
{
    out_text(kind == BoardNote::Failure      ? OutKind::Failure
             : kind == BoardNote::Diagnostic ? OutKind::Diagnostic
                                             : OutKind::Verbose,
             line);
}

void install_link_hooks()
{
    board_set_note_sink(note_to_output);
    // A library prints nothing: a failure reaches the caller as an exception,
    // and the trace lines are kept for its report.
    out_set_quiet(true);
    out_set_silent(true);
    g_upload = static_cast<upload_progress *>(OS_SharedAlloc(sizeof(upload_progress)));
    board_set_progress_hook(note_upload);
    link_set_trace_sink(keep_trace_line);
    link_set_frame_observer(see_frame);
}

} // namespace orvel_py
