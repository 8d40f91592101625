//! A minimal executor for tests: runs one future on the calling thread.

use std::future::Future;
use std::pin::pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, Thread};

struct Unparker(Thread);

impl Wake for Unparker {
    fn wake(self: Arc<Self>) {
        self.0.unpark();
    }

    fn wake_by_ref(self: &Arc<Self>) {
        self.0.unpark();
    }
}

/// Runs `future` to completion on the calling thread and returns its output.
/// The thread sleeps while the future is pending and wakes when its waker is
/// called, from any thread.
pub fn test_block_on<F: Future>(future: F) -> F::Output {
    let mut future = pin!(future);
    let waker = Waker::from(Arc::new(Unparker(thread::current())));
    let mut cx = Context::from_waker(&waker);
    loop {
        match future.as_mut().poll(&mut cx) {
            Poll::Ready(output) => return output,
            // A spurious unpark only costs one extra poll.
            Poll::Pending => thread::park(),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::atomic::{AtomicBool, Ordering};
    use std::sync::Mutex;
    use std::time::Duration;

    // Pending until another thread sets the flag and wakes the stored waker.
    struct Signal {
        state: Arc<(AtomicBool, Mutex<Option<Waker>>)>,
    }

    impl Future for Signal {
        type Output = &'static str;
        fn poll(self: std::pin::Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
            *self.state.1.lock().unwrap() = Some(cx.waker().clone());
            if self.state.0.load(Ordering::SeqCst) {
                Poll::Ready("woken")
            } else {
                Poll::Pending
            }
        }
    }

    #[test]
    fn returns_the_output_of_a_ready_future() {
        assert_eq!(test_block_on(async { 1 + 2 }), 3);
    }

    #[test]
    fn sleeps_until_woken_from_another_thread() {
        let state = Arc::new((AtomicBool::new(false), Mutex::new(None::<Waker>)));
        let remote = state.clone();
        let waker_thread = thread::spawn(move || {
            thread::sleep(Duration::from_millis(20));
            remote.0.store(true, Ordering::SeqCst);
            if let Some(w) = remote.1.lock().unwrap().take() {
                w.wake();
            }
        });
        assert_eq!(test_block_on(Signal { state }), "woken");
        waker_thread.join().unwrap();
    }

    #[test]
    fn runs_nested_awaits_that_yield() {
        struct YieldOnce(bool);
        impl Future for YieldOnce {
            type Output = ();
            fn poll(mut self: std::pin::Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
                if self.0 {
                    Poll::Ready(())
                } else {
                    self.0 = true;
                    cx.waker().wake_by_ref();
                    Poll::Pending
                }
            }
        }
        let out = test_block_on(async {
            let mut n = 0;
            for _ in 0..100 {
                YieldOnce(false).await;
                n += 1;
            }
            n
        });
        assert_eq!(out, 100);
    }
}
