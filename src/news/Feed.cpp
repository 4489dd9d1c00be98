#include "news/Feed.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <vector>

namespace news {
namespace {

// Deeper documents are refused rather than walked: no feed nests this far, and the walks below
// recurse.
constexpr int kMaxDepth = 200;

const QString kAtomNamespace = QStringLiteral("http://www.w3.org/2005/Atom");

// A small element tree: the feed is read once into it and then asked for children by name, as
// the page was first built with a document object. Text and elements keep their order, so the
// markup of an Atom "xhtml" text can be written back.
struct Node {
    bool isText = false;
    QString text;       // a text node's characters
    QString name;       // an element's qualified name, prefix included ("dc:creator")
    QString localName;  // without the prefix
    QString namespaceUri;
    QXmlStreamAttributes attributes;
    std::vector<Node> children;

    // The first child element of this qualified name.
    const Node* child(const QString& qualifiedName) const {
        for (const Node& c : children)
            if (!c.isText && c.name == qualifiedName)
                return &c;
        return nullptr;
    }
    const Node* childLocal(const QString& local) const {
        for (const Node& c : children)
            if (!c.isText && c.localName == local)
                return &c;
        return nullptr;
    }
    // Every descendant text, in order (what a document object calls the element's text).
    QString textContent() const {
        if (isText)
            return text;
        QString out;
        for (const Node& c : children)
            out += c.textContent();
        return out;
    }
    void writeChildren(QXmlStreamWriter& w) const {
        for (const Node& c : children) {
            if (c.isText) {
                w.writeCharacters(c.text);
                continue;
            }
            w.writeStartElement(c.localName);
            for (const QXmlStreamAttribute& a : c.attributes)
                w.writeAttribute(a.name().toString(), a.value().toString());
            c.writeChildren(w);
            w.writeEndElement();
        }
    }
    // The markup inside the element, without namespace declarations: what an HTML view renders.
    QString innerMarkup() const {
        QString out;
        QXmlStreamWriter w(&out);
        w.writeStartElement(QStringLiteral("x"));
        w.writeCharacters(QString());  // closes the start tag, so it can be cut off below
        const qsizetype start = out.size();
        writeChildren(w);
        w.writeEndElement();
        return out.mid(start, out.size() - start - 4);  // without "</x>"
    }
};

platform::Result<Node> readTree(const QByteArray& document) {
    // A few publishers put blank lines before the XML declaration; a declaration must come first.
    qsizetype start = 0;
    while (start < document.size() && (document.at(start) == ' ' || document.at(start) == '\t' ||
                                       document.at(start) == '\r' || document.at(start) == '\n'))
        ++start;
    QXmlStreamReader reader(document.mid(start));
    Node root;
    std::vector<Node*> open{&root};
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                if (int(open.size()) > kMaxDepth)
                    return platform::fail(QStringLiteral("вложенность элементов глубже %1").arg(kMaxDepth));
                Node element;
                element.name = reader.qualifiedName().toString();
                element.localName = reader.name().toString();
                element.namespaceUri = reader.namespaceUri().toString();
                element.attributes = reader.attributes();
                open.back()->children.push_back(std::move(element));
                open.push_back(&open.back()->children.back());
                break;
            }
            case QXmlStreamReader::EndElement:
                open.pop_back();
                break;
            case QXmlStreamReader::Characters:
                if (open.size() > 1) {
                    Node text;
                    text.isText = true;
                    text.text = reader.text().toString();
                    open.back()->children.push_back(std::move(text));
                }
                break;
            default:
                break;
        }
    }
    if (reader.hasError())
        return platform::fail(QStringLiteral("строка %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
    for (Node& n : root.children)
        if (!n.isText)
            return std::move(n);
    return platform::fail(QStringLiteral("документ пуст"));
}

QString text(const Node* n) {
    return n ? n->textContent() : QString();
}

// An RSS item (2.0 or 1.0). Feeds that name the writer with Dublin Core instead of "author" are
// common; that name stands in where "author" is missing.
NewsItem rssItem(const Node& item) {
    NewsItem i;
    i.title = text(item.child(QStringLiteral("title")));
    i.link = text(item.child(QStringLiteral("link")));
    const Node* author = item.child(QStringLiteral("author"));
    i.author = author ? author->textContent() : text(item.child(QStringLiteral("dc:creator")));
    i.description = text(item.child(QStringLiteral("description")));
    return i;
}

bool isAtom(const Node& n) {
    return n.namespaceUri == kAtomNamespace || n.namespaceUri.isEmpty();
}

// An Atom text construct as HTML: "html" holds escaped markup, "xhtml" a div of markup, "text"
// (the default) plain text that must not be read as markup.
QString atomText(const Node* n) {
    if (!n)
        return {};
    const QString type = n->attributes.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("html"))
        return n->textContent();
    if (type == QLatin1String("xhtml")) {
        const Node* div = n->childLocal(QStringLiteral("div"));
        return div ? div->innerMarkup() : n->innerMarkup();
    }
    return n->textContent().toHtmlEscaped();
}

QString atomLink(const Node& entry) {
    QString first;
    for (const Node& c : entry.children) {
        if (c.isText || c.localName != QLatin1String("link") || !isAtom(c))
            continue;
        const QString href = c.attributes.value(QStringLiteral("href")).toString();
        const QString rel = c.attributes.value(QStringLiteral("rel")).toString();
        if (rel.isEmpty() || rel == QLatin1String("alternate"))
            return href;
        if (first.isEmpty())
            first = href;
    }
    return first;
}

QString atomAuthor(const Node& n) {
    const Node* author = n.childLocal(QStringLiteral("author"));
    return author ? text(author->childLocal(QStringLiteral("name"))) : QString();
}

QList<NewsItem> atomItems(const Node& feed) {
    const QString feedAuthor = atomAuthor(feed);
    QList<NewsItem> items;
    for (const Node& entry : feed.children) {
        if (entry.isText || entry.localName != QLatin1String("entry") || !isAtom(entry))
            continue;
        NewsItem i;
        i.title = atomText(entry.childLocal(QStringLiteral("title")));
        i.link = atomLink(entry);
        i.author = atomAuthor(entry);
        if (i.author.isEmpty())
            i.author = feedAuthor;
        const Node* summary = entry.childLocal(QStringLiteral("summary"));
        i.description = atomText(summary ? summary : entry.childLocal(QStringLiteral("content")));
        items.append(i);
    }
    return items;
}

QList<NewsItem> rssItems(const Node& parent) {
    QList<NewsItem> items;
    for (const Node& c : parent.children)
        if (!c.isText && c.name == QLatin1String("item"))
            items.append(rssItem(c));
    return items;
}

}  // namespace

platform::Result<QList<NewsItem>> parseFeed(const QByteArray& document) {
    platform::Result<Node> tree = readTree(document);
    if (!tree)
        return platform::fail(tree.error());
    const Node& root = *tree;
    if (root.localName == QLatin1String("feed") && root.namespaceUri == kAtomNamespace)
        return atomItems(root);
    const Node* channel = root.child(QStringLiteral("channel"));
    if (!channel)
        return platform::fail(QStringLiteral("в ленте нет элемента channel"));
    // RSS 1.0 puts its items beside the channel, under the document element.
    if (root.name == QLatin1String("rdf:RDF") || root.localName == QLatin1String("RDF"))
        return rssItems(root);
    return rssItems(*channel);
}

}  // namespace news
