#pragma once

namespace lark::cmd {

// The run operation of the serve command: starts the server and returns
// after the operator's interrupt.
void serve();

}  // namespace lark::cmd
