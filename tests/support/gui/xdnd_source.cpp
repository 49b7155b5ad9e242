/*
 * Plays the source side of a drag: it owns a 1 x 1 window that is never mapped, sends the XDND
 * messages from it and reads the answers by polling its own connection. enter() comes first, as it
 * stores the target and the file list that the later messages and the selection replies use.
 * status() can then be asked, and leave() or drop() ends the drag. Both waiting methods take
 * events off one queue and drop those they do not look for.
 */
#include "tests/support/gui/xdnd_source.hpp"

#include <string>

// Last: Xlib defines macros such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmar::test {

struct XdndSource::State {
  Display* display = nullptr;
  Window source = 0;
  Window target = 0;
  std::string uri_list;
  Atom aware, enter, position, status, leave, drop, finished, selection, uri_type, copy;

  // XDND messages name the source window in l[0], which tells the target whom to answer. The flush
  // matters most after leave(), where no polling follows that would send the buffer.
  void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &e);
    XFlush(display);
  }
};

XdndSource::XdndSource() : s_(std::make_unique<State>()) {
  s_->display = XOpenDisplay(nullptr);
  if (s_->display == nullptr) return;
  Display* d = s_->display;
  s_->source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  s_->aware = XInternAtom(d, "XdndAware", False);
  s_->enter = XInternAtom(d, "XdndEnter", False);
  s_->position = XInternAtom(d, "XdndPosition", False);
  s_->status = XInternAtom(d, "XdndStatus", False);
  s_->leave = XInternAtom(d, "XdndLeave", False);
  s_->drop = XInternAtom(d, "XdndDrop", False);
  s_->finished = XInternAtom(d, "XdndFinished", False);
  s_->selection = XInternAtom(d, "XdndSelection", False);
  s_->uri_type = XInternAtom(d, "text/uri-list", False);
  s_->copy = XInternAtom(d, "XdndActionCopy", False);
}

XdndSource::~XdndSource() {
  if (s_->display == nullptr) return;
  XDestroyWindow(s_->display, s_->source);
  XCloseDisplay(s_->display);
}

bool XdndSource::ok() const { return s_->display != nullptr; }

void XdndSource::enter(unsigned long target, std::vector<std::filesystem::path> files, int x, int y) {
  s_->target = target;
  s_->uri_list.clear();
  for (const auto& f : files) s_->uri_list += "file://" + f.string() + "\r\n";
  // The selection is owned before the target hears of the drag, because it may ask for the data
  // from then on.
  XSetSelectionOwner(s_->display, s_->selection, s_->source, CurrentTime);
  // The top byte holds the protocol version, so 5 gives 0x05000000. Bit 0 stays clear: there are
  // at most three types, and they stand in the message itself.
  s_->send(s_->enter, 5L << 24, static_cast<long>(s_->uri_type), 0, 0);
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(s_->display, target, DefaultRootWindow(s_->display), x, y, &root_x, &root_y, &child);
  // XDND takes root coordinates packed as x in the high 16 bits and y in the low ones: (300, 200)
  // becomes 0x012C00C8.
  s_->send(s_->position, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(s_->copy));
}

std::optional<bool> XdndSource::status(std::chrono::milliseconds limit) {
  std::optional<bool> accepted;
  wait_until(
      [&] {
        while (!accepted && XPending(s_->display) > 0) {
          XEvent e;
          XNextEvent(s_->display, &e);
          // Bit 0 of l[1] is the accept flag and l[4] the action. A target that accepts with
          // another action gives false, which differs from no answer at all.
          if (e.type == ClientMessage && static_cast<Atom>(e.xclient.message_type) == s_->status)
            accepted = (e.xclient.data.l[1] & 1) != 0 && static_cast<Atom>(e.xclient.data.l[4]) == s_->copy;
        }
        return accepted.has_value();
      },
      limit, std::chrono::milliseconds(5));
  return accepted;
}

void XdndSource::leave() { s_->send(s_->leave, 0, 0, 0, 0); }

std::optional<bool> XdndSource::drop(std::chrono::milliseconds limit) {
  s_->send(s_->drop, 0, CurrentTime, 0, 0);
  std::optional<bool> accepted;
  // Serves the selection requests queued so far; true once the target has finished.
  auto finished = [&] {
    while (!accepted && XPending(s_->display) > 0) {
      XEvent e;
      XNextEvent(s_->display, &e);
      if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& req = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = req.property;
        // The data must be on the requestor's property before the SelectionNotify goes out, since
        // the target reads it on that event.
        XChangeProperty(s_->display, req.requestor, req.property, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(s_->uri_list.data()), static_cast<int>(s_->uri_list.size()));
        XSendEvent(s_->display, req.requestor, False, NoEventMask, &reply);
        XFlush(s_->display);
      } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.message_type) == s_->finished) {
        // XdndFinished has its action in l[2], where XdndStatus has it in l[4].
        accepted = (e.xclient.data.l[1] & 1) != 0 && static_cast<Atom>(e.xclient.data.l[2]) == s_->copy;
      }
    }
    return accepted.has_value();
  };
  wait_until(finished, limit, std::chrono::milliseconds(5));
  return accepted;
}

}  // namespace velmar::test
