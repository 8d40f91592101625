//! Waiting for a connection's socket with the executor's own reactor.
//!
//! By default a statement's answer is read by the C++ runtime's I/O thread,
//! which then wakes the task: two threads woken per statement. An
//! application whose executor has a reactor can install it
//! ([`set_reactor`]): a statement started on a plain TCP or Unix socket (no
//! TLS, no read or write timeout) then registers the socket with that
//! reactor, once per connection (a pool's connection keeps its registration
//! from one lend to the next), and the task's own thread reads and frames
//! the answer when the reactor reports it readable (`VORN_RUN_READ_HERE`,
//! `VORN_EVENT_READ`, `vorn_statement_read`, `vorn_statement_detach` in the
//! C interface). Wherever the reactor declines (another executor, a runtime
//! without I/O), the I/O thread reads as before.
//!
//! The crate itself depends on no executor: the reactor is the
//! application's, behind two small traits.
//!
//! A registration holds a duplicate of the socket's descriptor, so the C++
//! side may close its own at any time (after an error, say) without the
//! reactor ever holding a number that another file may come to reuse.

use std::io;
use std::os::fd::{BorrowedFd, OwnedFd};
use std::ptr::NonNull;
use std::sync::{Arc, OnceLock};
use std::task::{Context, Poll};

use super::ffi;

/// An executor's reactor, installed with [`set_reactor`], with which a
/// connection's socket is registered so that the task's own thread reads the
/// answers. An implementation for tokio, whose `AsyncFd` does the work:
///
/// ```
/// use std::os::fd::OwnedFd;
/// use std::task::{Context, Poll};
/// use tokio::io::unix::AsyncFd;
/// use vorn::mysql::{Reactor, ReactorRegistration};
///
/// struct Tokio;
///
/// struct Registered {
///     runtime: tokio::runtime::Id,
///     fd: AsyncFd<OwnedFd>,
/// }
///
/// impl Reactor for Tokio {
///     fn register(&self, fd: OwnedFd) -> Option<Box<dyn ReactorRegistration>> {
///         // Outside a tokio runtime: the runtime's I/O thread reads.
///         let runtime = tokio::runtime::Handle::try_current().ok()?.id();
///         // SAFETY: the registration owns the descriptor and closes it only
///         // when dropped, after deregistering it.
///         let fd =
///             unsafe { AsyncFd::register_with_interest(fd, tokio::io::Interest::READABLE) }.ok()?;
///         Some(Box::new(Registered { runtime, fd }))
///     }
/// }
///
/// impl ReactorRegistration for Registered {
///     fn is_current(&self) -> bool {
///         tokio::runtime::Handle::try_current().is_ok_and(|h| h.id() == self.runtime)
///     }
///     fn poll_read(
///         &self,
///         cx: &mut Context<'_>,
///         read: &mut dyn FnMut() -> bool,
///     ) -> Poll<std::io::Result<()>> {
///         let mut ready = std::task::ready!(self.fd.poll_read_ready(cx))?;
///         if read() {
///             ready.clear_ready();
///         }
///         Poll::Ready(Ok(()))
///     }
/// }
///
/// // Once, before the first connection (every runtime the process builds
/// // must have its I/O driver enabled: tokio's `AsyncFd` panics in one
/// // without it).
/// vorn::mysql::set_reactor(Tokio);
/// ```
pub trait Reactor: Send + Sync + 'static {
    /// Registers `fd`, a duplicate of a connection's socket that the
    /// registration owns (and closes when dropped), for readability with the
    /// reactor of the executor running on the calling thread. `None` when
    /// there is none here: the statement is read by the runtime's I/O thread.
    fn register(&self, fd: OwnedFd) -> Option<Box<dyn ReactorRegistration>>;
}

/// A socket registered by a [`Reactor`].
pub trait ReactorRegistration: Send + Sync + 'static {
    /// Whether the calling thread runs the executor the socket is registered
    /// with, so that its reactor would wake the task polling now. When not,
    /// the connection registers its socket again for the executor it is on.
    fn is_current(&self) -> bool;

    /// Waits until the socket is readable; then calls `read`, which reads
    /// what the socket holds and returns whether it left it empty (the
    /// readiness is then cleared, so that the next wait is for new bytes),
    /// and returns `Ready(Ok(()))`. An error, or `Ready` without calling
    /// `read`, hands the statement to the runtime's I/O thread.
    fn poll_read(
        &self,
        cx: &mut Context<'_>,
        read: &mut dyn FnMut() -> bool,
    ) -> Poll<io::Result<()>>;
}

static REACTOR: OnceLock<Box<dyn Reactor>> = OnceLock::new();

/// Installs the executor's reactor for the whole process, once, best before
/// the first connection (a connection registers its socket when it next
/// starts a statement). Returns false, changing nothing, when one was
/// installed already.
pub fn set_reactor(reactor: impl Reactor) -> bool {
    REACTOR.set(Box::new(reactor)).is_ok()
}

/// A connection's registration with the reactor of the executor it last ran
/// a statement on.
#[derive(Default)]
pub(crate) struct ReactorSlot {
    registration: Option<Arc<Registration>>,
    /// The socket can never be waited on here (TLS, a timeout).
    refused: bool,
}

pub(crate) struct Registration {
    inner: Box<dyn ReactorRegistration>,
}

impl ReactorSlot {
    /// The registration for a statement about to start on `connection`,
    /// made on first use; none without an installed reactor, where it
    /// declines, or for a socket that cannot be waited on here.
    pub(crate) fn current(
        &mut self,
        connection: NonNull<ffi::VornConnection>,
    ) -> Option<Arc<Registration>> {
        let reactor = REACTOR.get()?;
        if self.refused {
            return None;
        }
        if let Some(registration) = &self.registration {
            if registration.inner.is_current() {
                return Some(registration.clone());
            }
        }
        // Registered with another executor (which may be gone): let go of it.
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
        let registration = Arc::new(Registration {
            inner: reactor.register(owned)?,
        });
        self.registration = Some(registration.clone());
        Some(registration)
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
    /// socket cannot be waited on from here after all (another executor, an
    /// error of the reactor): the caller hands the statement to the I/O
    /// thread.
    pub(crate) fn poll_read(
        &self,
        cx: &mut Context<'_>,
        statement: NonNull<ffi::VornStatement>,
    ) -> Poll<bool> {
        // Only the executor the socket is registered with would wake the task.
        if !self.inner.is_current() {
            return Poll::Ready(false);
        }
        let mut called = false;
        let mut read = || {
            called = true;
            // SAFETY: the statement is live; its reads come from one thread
            // at a time (the stream's `&mut`).
            unsafe { ffi::vorn_statement_read(statement.as_ptr()) == ffi::VORN_READ_DRAINED }
        };
        let polled = self.inner.poll_read(cx, &mut read);
        // Once read, the events are there to be taken, whatever the reactor
        // answered.
        if called {
            return Poll::Ready(true);
        }
        match polled {
            Poll::Pending => Poll::Pending,
            Poll::Ready(_) => Poll::Ready(false),
        }
    }
}
