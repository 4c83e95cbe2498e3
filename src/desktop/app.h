// Shared helpers of the desktop module (Qt 6 Widgets). Every window family
// of the module uses these; a family of its own (the print preview) includes
// this header and exports its own entry function.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <string>

#include "platform/desktop.h"

class QWidget;
struct xcb_connection_t;

namespace zorvdesktop {

// Creates the application object on the first call. False, with the reason,
// when no display can be reached (the kit would end the process instead).
bool ensure_app(std::string* error);

inline QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
inline std::string u8(const QString& s) { return s.toStdString(); }
QFont font(const platform::desktop::Font& f);
inline QColor color(const platform::desktop::Rgb& c) { return QColor(c.r, c.g, c.b); }
// Background and text colours of a widget (and its children).
void paint(QWidget* w, const platform::desktop::Rgb& background);
// Centres a top-level window on the primary screen.
void centre(QWidget* w);
// Lets the kit paint and run its timers without waiting.
void pump();
// Shows a window that stays up while the caller works without the kit's
// event loop, painted before this returns: the display has mapped it and
// holds its first picture (not the black of an unpainted window).
void show_painted(QWidget* w);
// A window without a title. The kit writes the program's name where a
// title is empty; on X the window's name properties are emptied after it.
// Call once the window's size and flags are set, before it is shown.
void untitled(QWidget* w);
// The program's own icon: the resource "MAIN" (and "AppIcon") of a Windows
// program, drawn here in the sizes a title bar and a task bar ask for.
QIcon program_icon();
// The X connection of the kit, nullptr on other platforms.
xcb_connection_t* x11();

// The families of windows, one file each.
bool box(platform::desktop::BoxKind kind, const std::string& title, const std::string& text);
void beep();
void text_window(const platform::desktop::TextWindowSpec& desc);
int walert(const platform::desktop::WalertSpec& desc);
int wachoice(const platform::desktop::WachoiceSpec& desc);
std::optional<std::vector<int>> achoice(const platform::desktop::AchoiceSpec& desc);
std::unique_ptr<platform::desktop::Notice> notice(const platform::desktop::NoticeSpec& desc,
                                                  std::function<void()> tick);
std::unique_ptr<platform::desktop::WaitWindow> wait_window(const platform::desktop::WaitSpec& desc);
void balloon(const std::string& title, const std::string& text, const std::string& icon);
std::unique_ptr<platform::desktop::AppWindow> app_window(const std::string& name,
                                                         const platform::desktop::Rect& rect,
                                                         const std::string& title);
void table_editor(platform::desktop::TableSource& source, const platform::desktop::EditorSpec& desc);
bool picker(platform::desktop::TableSource& source, const platform::desktop::PickerSpec& desc);
std::optional<std::string> open_file(const platform::desktop::FileDialogSpec& desc);

}  // namespace zorvdesktop
