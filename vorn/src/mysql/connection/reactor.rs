//! Waiting for a connection's socket with the executor's own reactor.
//!
//! Without help, a statement's answer is read by the C++ runtime's I/O
//! thread, which then wakes the task: two threads woken per statement. With
//! the `tokio` feature, a statement started inside a tokio runtime on a plain
//! TCP or Unix socket (no TLS, no read or write timeout) registers the socket
//! with that runtime's reactor once per connection and lets the task's own
//! thread read and frame the answer when the reactor reports it readable,
//! as a client written for tokio does. Everywhere else, and without the
//! feature, the I/O thread reads as before.
//!
//! The registration holds a duplicate of the socket's descriptor, so the C++
//! side may close its own at any time (after an error, say) without the
//! reactor ever holding a number that another file may come to reuse.

use std::ptr::NonNull;
use std::sync::Arc;
use std::task::{Context, Poll};

use super::ffi;

/// A connection's registration with the reactor of the runtime it last ran
/// a statement on.
#[derive(Default)]
pub(crate) struct Reactor {
    #[cfg(feature = "tokio")]
    registration: Option<Arc<Registration>>,
    /// The socket can never be waited on here (TLS, a timeout).
    #[cfg(feature = "tokio")]
    refused: bool,
}

/// The runtimes found to have no I/O driver.
#[cfg(feature = "tokio")]
fn without_io() -> std::sync::MutexGuard<'static, Vec<tokio::runtime::Id>> {
    static RUNTIMES: std::sync::Mutex<Vec<tokio::runtime::Id>> = std::sync::Mutex::new(Vec::new());
    RUNTIMES.lock().unwrap_or_else(|e| e.into_inner())
}

#[cfg(feature = "tokio")]
pub(crate) struct Registration {
    runtime: tokio::runtime::Id,
    fd: tokio::io::unix::AsyncFd<std::os::fd::OwnedFd>,
}

/// Never built without the `tokio` feature.
#[cfg(not(feature = "tokio"))]
pub(crate) enum Registration {}

impl Reactor {
    /// The registration for a statement about to start on `connection`, made
    /// on first use; nothing outside a tokio runtime, without the feature, or
    /// for a socket that cannot be waited on here.
    #[cfg(feature = "tokio")]
    pub(crate) fn current(
        &mut self,
        connection: NonNull<ffi::VornConnection>,
    ) -> Option<Arc<Registration>> {
        use std::os::fd::BorrowedFd;
        if self.refused {
            return None;
        }
        let runtime = tokio::runtime::Handle::try_current().ok()?.id();
        if let Some(registration) = &self.registration {
            if registration.runtime == runtime {
                return Some(registration.clone());
            }
        }
        // Registered with another runtime (which may be gone): let go of it.
        self.registration = None;
        // SAFETY: the connection is live and nothing runs on it (`&mut`).
        let fd = unsafe { ffi::vorn_connection_fd(connection.as_ptr()) };
        if fd == ffi::VORN_FD_NEVER {
            self.refused = true;
        }
        if fd < 0 {
            return None;
        }
        // SAFETY: the descriptor is open while the connection is quiet; the
        // duplicate is ours.
        let owned = unsafe { BorrowedFd::borrow_raw(fd) }
            .try_clone_to_owned()
            .ok()?;
        if without_io().contains(&runtime) {
            return None;
        }
        // A runtime built without `enable_io` panics here, and tokio has no
        // way to ask first: such a runtime is remembered and left alone.
        let registered = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
            // SAFETY: the duplicate is owned by the registration and closed
            // only when it is dropped, after deregistering.
            unsafe {
                tokio::io::unix::AsyncFd::register_with_interest(
                    owned,
                    tokio::io::Interest::READABLE,
                )
            }
        }));
        let fd = match registered {
            Ok(registered) => registered.ok()?,
            Err(_) => {
                without_io().push(runtime);
                return None;
            }
        };
        let registration = Arc::new(Registration { runtime, fd });
        self.registration = Some(registration.clone());
        Some(registration)
    }

    #[cfg(not(feature = "tokio"))]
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
    #[cfg(feature = "tokio")]
    pub(crate) fn poll_read(
        &self,
        cx: &mut Context<'_>,
        statement: NonNull<ffi::VornStatement>,
    ) -> Poll<bool> {
        // Only the runtime the socket is registered with would wake the task.
        match tokio::runtime::Handle::try_current() {
            Ok(handle) if handle.id() == self.runtime => {}
            _ => return Poll::Ready(false),
        }
        match self.fd.poll_read_ready(cx) {
            Poll::Pending => Poll::Pending,
            Poll::Ready(Err(_)) => Poll::Ready(false),
            Poll::Ready(Ok(mut guard)) => {
                // SAFETY: the statement is live; its reads come from one
                // thread at a time (the stream's `&mut`).
                let read = unsafe { ffi::vorn_statement_read(statement.as_ptr()) };
                // A short read left the socket empty: the next wait is for
                // new bytes (a later edge sets the flag again), not a read
                // that would find nothing.
                if read == ffi::VORN_READ_DRAINED {
                    guard.clear_ready();
                }
                Poll::Ready(true)
            }
        }
    }

    #[cfg(not(feature = "tokio"))]
    pub(crate) fn poll_read(
        &self,
        _cx: &mut Context<'_>,
        _statement: NonNull<ffi::VornStatement>,
    ) -> Poll<bool> {
        match *self {}
    }
}
