// The dashboard's loop and its commands.
#include "tmux/dashboard.hpp"

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "tmux/dashboard_messages.hpp"
#include "tmux/launch.hpp"

namespace tmux {

// Runs the full-screen loop and carries out the slash commands typed into it. Each pass of
// run_dashboard refreshes what is due, takes over finished agent states, draws a frame and then
// waits for one event. A typed line goes through execute_line, which splits it, looks the word up
// in this table and passes the entry to run_command. The functions share one Dashboard: commands
// change its view, session list and single status message, and the next frame shows the result.
// Leaving works through flags in it, so the loop itself does the closing work.
const std::vector<Command> kCommands = {
    {"/new", kCmdNew, "Start new session", true, "<project> [mode]"},
    {"/enter", kCmdEnter, "New+resume (or resume if exists)", true, "<project> [mode]"},
    {"/resume", kCmdResume, "Attach to session", true, "<session>"},
    {"/kill", kCmdKill, "Kill session", true, "<session>"},
    {"/restart", kCmdRestart, "Restart session (kill+new)", true, "<session> [mode]"},
    {"/list", kCmdList, "Refresh sessions", false, ""},
    {"/peek", kCmdPeek, "Peek at session", true, "<session>"},
    {"/watch", kCmdWatch, "Watch session live", true, "<session>"},
    {"/send", kCmdSend, "Send command to session", true, "<session> <command>"},
    {"/projects", kCmdProjects, "List remote projects", false, ""},
    {"/quit", kCmdQuit, "Exit", false, ""},
    {"/exit", kCmdExit, "Exit", false, ""},
    {"/clear", kCmdClear, "Clear and go home", false, ""},
};

namespace {

// The text before the first space (cut to max bytes) and the rest after the
// spaces that follow it; without a space the whole text is the first part.
void split_first_word(std::string_view text, std::size_t max, std::string* first, std::string* rest) {
    // Both outputs must be strings other than the one text views, because first is written before
    // the rest is read from text.
    auto space = text.find(' ');
    if (space == std::string_view::npos) {
        *first = qv::cut_field(text, max);
        rest->clear();
        return;
    }
    *first = qv::cut_field(text.substr(0, space), max);
    // Only the spaces between the two parts go: "web  a  b " gives "web" and "a  b ", inner and
    // trailing spaces kept.
    std::string_view r = text.substr(space);
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    *rest = std::string(r);
}

// Creates a session from "project [mode]" and reports it; true on success.
bool create_from(Dashboard& d, std::string_view argument) {
    std::string project, mode;
    split_first_word(argument, 255, &project, &mode);
    // A space alone counts as giving a mode: "web " passes an empty mode, while "web" passes none
    // at all. create_session can tell the two apart.
    bool has_mode = argument.find(' ') != std::string_view::npos;
    mode = qv::cut_field(mode, 127);
    std::optional<std::string_view> mode_arg;
    // mode_arg is only a view into mode, so mode must have its final, cut value before this and
    // must stay unchanged until create_session returns.
    if (has_mode) mode_arg = mode;
    CreateResult r = create_session(d.sessions, project, mode_arg, d.settings);
    switch (r.status) {
        case CreateStatus::created:
            post_status(d, StatusKind::success, dmsg::kCreated, project.c_str(), r.label.c_str());
            refresh_list(d);
            return true;
        case CreateStatus::exists:
            post_status(d, StatusKind::error, dmsg::kAlreadyExists, project.c_str());
            return false;
        case CreateStatus::no_host:
            post_status(d, StatusKind::error, "%s", dmsg::kNoRemoteHost);
            return false;
        case CreateStatus::podman_config:
            // The configuration error went to standard error, over the
            // screen: draw everything again.
            qv_term_invalidate();
            post_status(d, StatusKind::error, dmsg::kCreateFailed, project.c_str());
            return false;
        default:
            post_status(d, StatusKind::error, dmsg::kCreateFailed, project.c_str());
            return false;
    }
}

// Hands the terminal to tmux until the user detaches, then takes it back.
void attach_from_dashboard(Dashboard& d, const std::string& name) {
    // The terminal layer has to let go of the screen before tmux runs in the same terminal.
    // Nothing may be drawn until qv_term_init succeeds again.
    qv_term_shutdown();
    bool attached = attach_session(name);
    if (!qv_term_init()) {
        // Without a terminal the loop must end. terminal_lost tells run_dashboard to skip its own
        // terminal shutdown and to exit with status 1.
        d.running = false;
        d.terminal_lost = true;
        return;
    }
    qv_term_mouse_on();
    // Sessions may have come or gone while the user was inside tmux, so the list from before the
    // attach is out of date.
    refresh_list(d);
    // tmux's own message went to the normal screen, which is gone again.
    if (attached)
        post_status(d, StatusKind::info, dmsg::kReturnedFrom, name.c_str());
    else
        post_status(d, StatusKind::error, dmsg::kAttachFailed, name.c_str());
}

void show_help(Dashboard& d) {
    d.view = View::help;
    d.view_session.clear();
    d.view_lines.clear();
    for (const auto& c : kCommands)
        d.view_lines.push_back(qv::strprintf(dmsg::kHelpLine, c.name, c.arguments, c.description));
    d.view_lines.push_back(qv::strprintf(dmsg::kHelpLine, kHelpCommand, "", dmsg::kHelpSelf));
    for (const char* line : dmsg::kHelpKeys) d.view_lines.emplace_back(line);
    d.scroll = 0;
    // The count is the table plus /help itself, which is not in kCommands: 13 entries give 14. The
    // key lines are not counted.
    post_status(d, StatusKind::info, dmsg::kHelpShown, static_cast<int>(kCommands.size()) + 1);
}

// The session a command that takes only a session names: the quoted name,
// or the whole argument.
std::string session_argument(const Dashboard& d, const std::string& arg) {
    // Unquoted text is taken whole, spaces included, so both /kill my app and /kill "my app" name
    // the session "my app". Whatever follows a closing quote is dropped.
    if (arg.empty() || (arg[0] != '"' && arg[0] != '\'')) return arg;
    std::string name, rest;
    split_session_argument(arg, d.sessions, &name, &rest);
    return name;
}

void send_from(Dashboard& d, const std::string& arg) {
    std::string name, message;
    // The session list settles where the name ends: with a session "my app", the argument "my app
    // ls -l" gives the name "my app" and the message "ls -l". Without such a session the name
    // would be "my".
    split_session_argument(arg, d.sessions, &name, &message);
    name = qv::cut_field(name, kSessionNameMax);
    // execute_line has already refused an empty argument, but "/send web" still arrives here with
    // a name and no message.
    if (name.empty() || message.empty()) {
        post_status(d, StatusKind::error, "%s", dmsg::kSendUsage);
        return;
    }
    SendResult r = send_keys(name, message);
    if (r.status == SendStatus::sent)
        post_status(d, StatusKind::success, dmsg::kSent, name.c_str());
    else if (r.status == SendStatus::not_remote)
        post_status(d, StatusKind::error, dmsg::kSendNotRemote, name.c_str(), r.pane_command.c_str());
    else
        post_status(d, StatusKind::error, dmsg::kSendFailed, name.c_str());
}

// Expects that execute_line has already refused an empty argument for the commands that need one.
// The cases don't check for it again.
void run_command(Dashboard& d, const Command& cmd, const std::string& raw_arg) {
    // Commands that take a session alone read a quoted name too.
    const std::string arg =
        cmd.id == kCmdResume || cmd.id == kCmdKill || cmd.id == kCmdPeek || cmd.id == kCmdWatch
            ? session_argument(d, raw_arg)
            : raw_arg;
    switch (cmd.id) {
        case kCmdNew:
            create_from(d, arg);
            break;
        case kCmdEnter: {
            std::string name, rest;
            split_first_word(arg, 255, &name, &rest);
            // An existing session is attached as it is, and a mode given with it is ignored. A new
            // one is attached only if create_from succeeded; otherwise its error message stays in
            // the status line.
            if (find_session(d.sessions, name)) {
                attach_from_dashboard(d, name);
            } else if (create_from(d, arg)) {
                attach_from_dashboard(d, name);
            }
            break;
        }
        case kCmdResume:
            attach_from_dashboard(d, arg);
            break;
        case kCmdKill:
            if (kill_session(arg)) {
                post_status(d, StatusKind::success, dmsg::kKilled, arg.c_str());
                refresh_list(d);
            } else {
                post_status(d, StatusKind::error, dmsg::kKillFailed, arg.c_str());
            }
            break;
        case kCmdRestart: {
            std::string name, mode;
            split_session_argument(arg, d.sessions, &name, &mode);
            name = qv::cut_field(name, 255);
            if (!find_session(d.sessions, name)) {
                post_status(d, StatusKind::error, dmsg::kNotFound, name.c_str());
                break;
            }
            kill_session(name);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // create_from hands d.sessions to create_session, so the list must be rebuilt between
            // the kill and the create. Otherwise it would still hold the session just killed.
            refresh_list(d);
            create_from(d, mode.empty() ? name : name + " " + mode);
            break;
        }
        case kCmdList:
            refresh_list(d);
            post_status(d, StatusKind::success, dmsg::kRefreshed, static_cast<int>(d.sessions.size()));
            break;
        case kCmdPeek:
        case kCmdWatch: {
            d.view_session = qv::cut_field(arg, kSessionNameMax);
            d.view = cmd.id == kCmdPeek ? View::peek : View::watch;
            // Capturing at once fills the view for the next frame. The view stays selected even
            // when the session isn't found.
            bool found = capture_view(d);
            d.scroll = 0;
            if (cmd.id == kCmdWatch) {
                // The first capture has just been made, so the loop's next one is due kWatchMs
                // from now.
                d.last_capture_ms = qv::monotonic_ms();
                post_status(d, StatusKind::info, dmsg::kWatching, d.view_session.c_str());
            }
            // Must come after the watching message: there is one status slot, and the later post
            // replaces the earlier one.
            if (!found) post_status(d, StatusKind::error, dmsg::kNotFound, d.view_session.c_str());
            break;
        }
        case kCmdSend:
            send_from(d, arg);
            break;
        case kCmdProjects:
            load_projects(d);
            // load_projects posts only on success. This adds the reason for a failure, or replaces
            // its message with the hint.
            if (!d.projects.error.empty())
                post_status(d, StatusKind::error, dmsg::kNoProjectsBecause, d.projects.error.c_str());
            else if (d.projects.names.empty())
                post_status(d, StatusKind::error, "%s", dmsg::kNoProjects);
            else
                post_status(d, StatusKind::info, dmsg::kProjectsHint,
                            static_cast<int>(d.projects.names.size()));
            break;
        case kCmdQuit:
        case kCmdExit:
            d.running = false;
            break;
        case kCmdClear:
            d.view = View::home;
            d.view_session.clear();
            d.view_lines.clear();
            d.scroll = 0;
            d.status = StatusMessage{};
            refresh_list(d);
            post_status(d, StatusKind::info, dmsg::kReady, static_cast<int>(d.sessions.size()));
            break;
        default:
            break;
    }
}

}  // namespace

long long wall_seconds() {
    return static_cast<long long>(::time(nullptr));
}

// Replaces any message still shown. Text that comes from outside belongs in the arguments, not in
// format, where a % in it would be read as a conversion.
void post_status(Dashboard& d, StatusKind kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = qv::vstrprintf(format, args);
    va_end(args);
    d.status.text = qv::cut_field_utf8(text, kStatusBytes);
    d.status.color = kind == StatusKind::error     ? kColorError
                     : kind == StatusKind::success ? kColorSuccess
                                                   : kColorInfo;
    // Uses the wall clock because the frame's clock, which decides when the message expires,
    // counts wall seconds too. The refresh timers use the monotonic clock instead.
    d.status.posted = wall_seconds();
}

// The match is exact and respects case. The pointer leads into kCommands, so the caller must not
// free it. "/help" gives null, which execute_line handles by itself.
const Command* find_command(std::string_view word) {
    for (const auto& c : kCommands)
        if (word == c.name) return &c;
    return nullptr;
}

void split_command(std::string_view line, std::string* word, std::string* argument) {
    // npos leaves the word uncut; only the argument gets a limit.
    split_first_word(line, std::string_view::npos, word, argument);
    *argument = qv::cut_field(*argument, kArgumentMax);
}

void refresh_list(Dashboard& d) {
    refresh_sessions(&d.sessions);
    // Needs the list rebuilt just above, since the round asks about the projects of those
    // sessions. It doesn't wait for the answer: collect_states picks it up in a later pass.
    d.fetcher.start(d.settings, session_projects(d.sessions));
}

void collect_states(Dashboard& d) {
    // Until a round has finished there is nothing to take, and the earlier states stay on show.
    if (auto f = d.fetcher.take()) {
        // A failed round keeps nothing: "-" is what the dashboard knows.
        d.states = std::move(f->states);
    }
}

void load_projects(Dashboard& d) {
    if (read_projects(d.settings, &d.projects, true))
        post_status(d, StatusKind::success, dmsg::kProjectsLoaded, static_cast<int>(d.projects.names.size()));
}

bool capture_view(Dashboard& d) {
    // Cleared first, so a capture that fails leaves an empty view and not the lines of an earlier
    // one.
    d.view_lines.clear();
    Capture c = capture_pane(d.view_session, true);
    if (!c.started) return false;
    // The newest lines: the visible pane comes after the history, so a pane
    // with a long history still shows what it shows now.
    std::vector<std::string> lines = capture_lines(c.text, static_cast<std::size_t>(-1));
    std::size_t first = lines.size() > kViewLinesMax ? lines.size() - kViewLinesMax : 0;
    d.view_lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
                        std::make_move_iterator(lines.end()));
    // A blank pane still counts as found when tmux reports success.
    return c.status == 0 || !c.text.empty();
}

void execute_line(Dashboard& d) {
    if (d.input.empty()) return;
    std::string word, arg;
    split_command(d.input, &word, &arg);
    const Command* cmd = find_command(word);
    if (!cmd) {
        if (word == kHelpCommand)
            show_help(d);
        else
            post_status(d, StatusKind::error, dmsg::kUnknownCommand, word.c_str());
    } else {
        bool needs = false;
        for (const auto& c : kCommands)
            if (c.id == cmd->id && c.needs_argument) needs = true;
        // Spaces alone don't count as an argument, because split_command has skipped them: "/kill
        // " is refused just like "/kill".
        if (needs && arg.empty())
            post_status(d, StatusKind::error, dmsg::kRequiresArgument, word.c_str());
        else
            run_command(d, *cmd, arg);
    }
    // The line is emptied even when the command was unknown or failed. word and arg are copies, so
    // the command has not been reading from d.input.
    d.input.clear();
    d.cursor = 0;
    hide_popup(d);
}

int run_dashboard() {
    if (!qv_term_init()) {
        std::fputs(dmsg::kInitFailed, stderr);
        return 1;
    }
    // A stop request wakes the terminal layer's wait: both use the one wake
    // pipe.
    qv::install_stop_handlers({SIGINT, SIGTERM, SIGHUP});
    Dashboard d;
    d.settings = load_settings();
    qv_term_mouse_on();
    refresh_list(d);
    d.last_refresh_ms = qv::monotonic_ms();
    post_status(d, StatusKind::info, dmsg::kReady, static_cast<int>(d.sessions.size()));
    d.running = true;

    while (d.running && !qv::stop_requested()) {
        long long now = qv::monotonic_ms();
        // Only the home and watch views renew themselves. A peek keeps the lines of its one
        // capture, and help stays as built.
        if (d.view == View::home && now - d.last_refresh_ms >= kRefreshMs) {
            refresh_list(d);
            d.last_refresh_ms = now;
        } else if (d.view == View::watch && now - d.last_capture_ms >= kWatchMs) {
            capture_view(d);
            d.last_capture_ms = now;
        }
        // Comes before drawing, so states that have just arrived appear in this very frame.
        collect_states(d);
        qv_term_clear();
        draw_frame(d, frame_clock());
        qv_term_present();

        qv_event ev;
        // The wait is bounded by the view's own interval, so the loop comes round for the next
        // refresh without any input. An event ends the wait early, and its effect is drawn in the
        // next pass.
        if (qv_term_poll_event(&ev, d.view == View::watch ? kWatchMs : kRefreshMs)) handle_event(d, ev);
        // The terminal went away: nobody is left to type Ctrl-C.
        if (qv_term_input_closed()) d.running = false;
    }

    // The terminal layer is already shut down here and could not be started again, so the normal
    // closing steps are skipped.
    if (d.terminal_lost) {
        std::fputs(dmsg::kInitFailed, stderr);
        return 1;
    }
    qv_term_mouse_off();
    // The screen must be given back before the farewell is printed, so that the text lands on the
    // normal screen.
    qv_term_shutdown();
    std::fputs(dmsg::kExited, stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tmux
