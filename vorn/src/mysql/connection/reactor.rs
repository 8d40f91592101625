//! Where a statement would wait for its socket with the executor's own
//! reactor.
//!
//! Today a statement's answer is always read by the C++ runtime's I/O
//! thread, which then wakes the task: two threads woken per statement. The
//! C interface can also leave the reading to the task's thread
//! (`VORN_RUN_READ_HERE`, `VORN_EVENT_READ`, `vorn_statement_read`,
//! `vorn_statement_detach`), which is one wake-up by the executor's reactor
//! when that reactor watches the socket. The crate works on any executor and
//! depends on none, so no reactor is registered here yet: `current` finds
//! none, and every statement takes the I/O thread. A registration would hold
//! a duplicate of the socket's descriptor, so the C++ side may close its own
//! at any time without the reactor holding a number another file may reuse.

use std::ptr::NonNull;
use std::sync::Arc;
use std::task::{Context, Poll};

use super::ffi;

/// A connection's registration with an executor's reactor: none yet.
#[derive(Default)]
pub(crate) struct Reactor {}

/// A socket registered with a reactor; never built today.
pub(crate) enum Registration {}

impl Reactor {
    /// The registration for a statement about to start on `connection`:
    /// none, so the I/O thread reads the answer.
    pub(crate) fn current(
        &mut self,
        _connection: NonNull<ffi::VornConnection>,
    ) -> Option<Arc<Registration>> {
        None
    }

    /// Whether a statement with this registration asks C++ to leave the
    /// reading to the caller.
    pub(crate) fn run_flags(registration: &Option<Arc<Registration>>) -> u32 {
        if registration.is_some() {
            ffi::VORN_RUN_READ_HERE
        } else {
            0
        }
    }
}

impl Registration {
    /// After `VORN_EVENT_READ`: waits for the socket, then reads what it
    /// holds on this thread. Ready(true) once read, Ready(false) when the
    /// socket cannot be waited on from here after all (another runtime, or
    /// one shutting down): the caller hands the statement to the I/O thread.
    pub(crate) fn poll_read(
        &self,
        _cx: &mut Context<'_>,
        _statement: NonNull<ffi::VornStatement>,
    ) -> Poll<bool> {
        match *self {}
    }
}
