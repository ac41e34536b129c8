// A break request delivered to the program itself, as the host delivers one
// from the keyboard (break_request_posix.cpp, break_request_win32.cpp).
#pragma once

void request_break();
