SELECT id, title, pages
FROM books
WHERE genre = ?
ORDER BY title
