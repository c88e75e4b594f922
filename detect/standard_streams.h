#pragma once

namespace quillo::detect {

// Descriptors 0, 1 and 2 that the caller closed are opened on /dev/null,
// so that no file the tool opens takes one of them (an --output on 2 would
// get the messages). Called first thing.
void reserveStandardStreams();

// Whether standard output was closed when the tool started.
bool standardOutputWasClosed();

}  // namespace quillo::detect
