#!/bin/sh
# A bare X server (no window manager) lacks the atoms a window manager would have made; the framework looks
# several up without creating them and its window creation then fails. A property of each name on the root
# window makes them; then the command runs.
for name in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
    _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN \
    _NET_WM_STATE_MAXIMIZED_HORZ _NET_WM_STATE_MAXIMIZED_VERT; do
    xprop -root -f "$name" 8s -set "$name" vorl-test || exit 1
done
exec "$@"
