//! tokio's reactor for Vorn (`vorn::mysql::set_reactor`), as the crate's
//! documentation shows it; shared by the runtime and pool benchmarks.

use std::os::fd::OwnedFd;
use std::task::{Context, Poll};

use tokio::io::unix::AsyncFd;
use vorn::mysql::{Reactor, ReactorRegistration};

pub struct Tokio;

struct Registered {
    runtime: tokio::runtime::Id,
    fd: AsyncFd<OwnedFd>,
}

impl Reactor for Tokio {
    fn register(&self, fd: OwnedFd) -> Option<Box<dyn ReactorRegistration>> {
        let runtime = tokio::runtime::Handle::try_current().ok()?.id();
        // SAFETY: the registration owns the descriptor and closes it only
        // when dropped, after deregistering it.
        let fd =
            unsafe { AsyncFd::register_with_interest(fd, tokio::io::Interest::READABLE) }.ok()?;
        Some(Box::new(Registered { runtime, fd }))
    }
}

impl ReactorRegistration for Registered {
    fn is_current(&self) -> bool {
        tokio::runtime::Handle::try_current().is_ok_and(|h| h.id() == self.runtime)
    }
    fn poll_read(
        &self,
        cx: &mut Context<'_>,
        read: &mut dyn FnMut() -> bool,
    ) -> Poll<std::io::Result<()>> {
        let mut ready = std::task::ready!(self.fd.poll_read_ready(cx))?;
        if read() {
            ready.clear_ready();
        }
        Poll::Ready(Ok(()))
    }
}
