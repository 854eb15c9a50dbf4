/*
 * Times how fast generated XML is parsed into an XmlDocument and written back, against expat
 * reading the same bytes. main walks the table of shapes, generates the bytes for each count and
 * passes them to print_case, which takes the medians and returns the ratio that main compares with
 * the shape's first count. Memory is measured apart: the program starts itself again with --memory
 * and a depth, and reads two numbers from the child's standard output. A further mode repeats one
 * shape for a profiler.
 */
#include "bench_platform.h"
#include "bench_util.h"

#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace lumivo;

namespace {

constexpr int RUNS = 5;

// Keeps the written bytes from being optimised away.
volatile qsizetype sink;

// A kind of file, generated with `count` of what it has many of.
struct Shape {
    const char* name;
    QByteArray (*generate)(int count);
    // The first count is the baseline for the growth column, so the smallest belongs first.
    std::vector<int> counts;
};

QByteArray number(int n) {
    return QByteArray::number(n);
}

// 200,000 elements, each declaring its own prefix for one of `namespaces` namespaces, in turn.
QByteArray namespace_declarations(int namespaces) {
    constexpr int elements = 200'000;
    QByteArray file = "<r>";
    // The number is padded to eight digits, so the file has the same size whatever `namespaces`
    // is, and only the number of distinct ones varies. With 1,000 namespaces, element 1,000
    // declares 00000000 again; with 200,000 none repeats.
    for (int i = 0; i < elements; ++i)
        file += QByteArray("<p:e xmlns:p=\"urn:x:") +
                QByteArray::number(i % namespaces).rightJustified(8, '0') + "\"/>";
    return file + "</r>";
}

// The number keeps the names apart: a repeated attribute name would make the file ill-formed.
QByteArray attributes_on_one_element(int count) {
    QByteArray file = "<r";
    for (int i = 0; i < count; ++i)
        file += " a" + number(i) + "=\"v\"";
    return file + "/>";
}

// Each attribute in a namespace of its own, declared on the same element.
QByteArray namespaced_attributes_on_one_element(int count) {
    // The attributes share the local name a, so only the namespaces behind p0, p1 and so on keep
    // them from being duplicates.
    QByteArray file = "<r";
    for (int i = 0; i < count; ++i)
        file += " xmlns:p" + number(i) + "=\"urn:" + number(i) + "\" p" + number(i) + ":a=\"v\"";
    return file + "/>";
}

QByteArray distinct_element_names(int count) {
    QByteArray file = "<r>";
    for (int i = 0; i < count; ++i)
        file += "<e" + number(i) + "/>";
    return file + "</r>";
}

// A level takes 3 bytes to open and 4 to close, the 7 bytes on which print_nested_memory bases its
// file size.
QByteArray nested_elements(int depth) {
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

// Every start tag is checked for undeclared entities once a file has a document type declaration.
QByteArray entity_references_with_dtd(int count) {
    // The entity comes before the attribute list because a default value may refer only to an
    // entity already declared. The s elements leave d out and so take that default.
    QByteArray file = "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"E\"><!ATTLIST s d CDATA \"&e;\">]><r>\n";
    for (int i = 0; i < count; ++i)
        file += "  <s a=\"&e;" + number(i) + "\">&e;</s>\n";
    return file + "</r>";
}

QByteArray language_file(int strings) {
    QByteArray file = "<lang>\n  <strings>\n";
    for (int i = 0; i < strings; ++i)
        file += "    <string id=\"key_" + number(i) + "\" text=\"Ein Text mit einigen Worten " + number(i) +
                "\"/>\n";
    return file + "  </strings>\n</lang>";
}

// Ends the process through qFatal when the parser returns nothing, so callers may dereference the
// result without a check.
std::optional<XmlDocument> parse(const QByteArray& bytes) {
    std::optional<XmlDocument> document = parse_xml_document(bytes);
    if (!document)
        qFatal("our parser rejected a generated file");
    return document;
}

// The least any reader must do: expat over the same bytes with namespace processing, building nothing.
void round_trip(const QByteArray& bytes) {
    const std::optional<XmlDocument> document = parse(bytes);
    // The document is freed before this function returns, so its teardown counts in the round
    // trip. It does not count in the parse figure, where median_ms destroys the returned document
    // after reading the clock; the two differ by more than the writing.
    sink = serialize_xml_document(*document).size();
}

void parse_with_expat_alone(const QByteArray& bytes) {
    // The byte 0xFF separates namespace and local name in the names expat builds. It cannot occur
    // in UTF-8, so it cannot be mistaken for part of either.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\xFF');
    // The whole file goes in as one final buffer. Its length is passed as an int, so a generated
    // file must stay below 2 GiB.
    const XML_Status status = XML_Parse(parser, bytes.constData(), int(bytes.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK)
        qFatal("expat rejected a generated file");
}

struct Figures {
    double round_trip_ms_per_mb;
    double ratio;
};

// `first` is null for a shape's first count, and the row then has no growth column. Times are per
// million bytes: a 2 MB file with a 30 ms round trip and a 15 ms floor shows 15.0, 7.5 and 2.00x,
// and against a first ratio of 1.60x its growth is 1.25x.
Figures print_case(const char* shape, int count, const QByteArray& bytes, const Figures* first) {
    const double mb = double(bytes.size()) / 1e6;
    const double parse_ms = median_ms([&] { return parse(bytes); }, RUNS);
    const double round_trip_ms = median_ms([&] { round_trip(bytes); }, RUNS);
    const double floor_ms = median_ms([&] { parse_with_expat_alone(bytes); }, RUNS);
    const Figures figures{round_trip_ms / mb, round_trip_ms / floor_ms};
    std::printf("%-38s %9d %6.2f %9.1f %9.1f %9.1f %7.2fx %7.2fx", shape, count, mb, parse_ms / mb,
                round_trip_ms / mb, floor_ms / mb, parse_ms / floor_ms, figures.ratio);
    if (first)
        std::printf(" %7.2fx", figures.ratio / first->ratio);
    std::printf("\n");
    std::fflush(stdout);
    return figures;
}

// In a fresh process: the heap that the parsed document of `depth` nested elements holds, and
// the peak resident growth while it is parsed (expat's own stack of open elements included).
int measure_nested_memory(int depth) {
    // The bytes are built before the baselines are read, so the file itself is in neither figure.
    // The document has to stay alive until the heap has been read again.
    const QByteArray bytes = nested_elements(depth);
    const std::size_t resident_before = resident_bytes();
    const std::size_t heap_before = heap_in_use();
    const std::optional<XmlDocument> document = parse(bytes);
    const std::size_t held = heap_in_use() - heap_before;
    const std::size_t peak = peak_resident_bytes() - resident_before;
    // print_nested_memory splits this line at the space and takes the held bytes first, so the
    // order matters and nothing else may go to standard output in this mode.
    std::printf("%zu %zu\n", held, peak);
    return 0;
}

void print_nested_memory(int argc, char** argv) {
    std::printf("\nMemory per nested element (<a> ... </a>, 7 bytes of file each), each in a fresh process:\n"
                "the heap the document holds, and the peak resident growth while parsing\n");
    std::printf("%9s %10s %10s %10s\n", "depth", "file MB", "held B/el", "peak B/el");
    // applicationFilePath needs an application object to exist.
    QCoreApplication application(argc, argv);
    for (const int depth : {1'000'000, 5'000'000}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--memory"), QString::number(depth)});
        // -1 waits without a time limit, as the deeper file may take long.
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            qFatal("the memory measurement failed: %s", child.readAllStandardError().constData());
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        std::printf("%9d %10.1f %10.1f %10.1f\n", depth, 7.0 * depth / 1e6,
                    figures.value(0).toDouble() / depth, figures.value(1).toDouble() / depth);
    }
}

const Shape shapes[] = {
    {"namespaces over 200,000 declarations", namespace_declarations, {1, 1'000, 100'000, 200'000}},
    {"attributes on one element", attributes_on_one_element, {20'000, 200'000}},
    {"namespaced attributes on one element", namespaced_attributes_on_one_element, {10'000, 100'000}},
    {"distinct element names", distinct_element_names, {20'000, 200'000}},
    {"nested elements", nested_elements, {100'000, 1'000'000}},
    {"entity references with a DTD", entity_references_with_dtd, {20'000, 200'000}},
    {"language file strings", language_file, {20'000, 200'000}},
};

// For a profiler: parse and write the shape whose name begins so, over and over.
int repeat_case(const char* shape_prefix, int count, int runs) {
    for (const Shape& shape : shapes) {
        // The first match in table order wins: "namespace" picks the shape with 200,000
        // declarations, and it takes "namespaced" to reach the attributes.
        if (std::strncmp(shape.name, shape_prefix, std::strlen(shape_prefix)) != 0)
            continue;
        const QByteArray bytes = shape.generate(count);
        for (int run = 0; run < runs; ++run)
            round_trip(bytes);
        return 0;
    }
    std::fprintf(stderr, "no shape begins with %s\n", shape_prefix);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The form with a depth is the one print_nested_memory starts as a child process; without a
    // depth, the parent's table is printed alone.
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return measure_nested_memory(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) {
        print_nested_memory(argc, argv);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--repeat") == 0)
        return repeat_case(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

    std::printf("Parse and write back in memory, median of %d runs, ms per MB of input\n", RUNS);
    std::printf("ours: parse_xml_document, then serialize_xml_document; floor: expat alone with namespace "
                "processing, no handlers, no tree;\ngrowth: both/fl against the shape's first count\n");
    std::printf("%-38s %9s %6s %9s %9s %9s %8s %8s %8s\n", "shape", "count", "MB", "parse", "+write", "floor",
                "parse/fl", "both/fl", "growth");
    double worst_ratio = 0;
    double worst_growth = 0;
    for (const Shape& shape : shapes) {
        // Stays empty until the shape's first count has been measured, so that count gets no
        // growth figure and later ones are compared with it, not with their predecessor.
        std::optional<Figures> first;
        for (const int count : shape.counts) {
            const Figures figures =
                print_case(shape.name, count, shape.generate(count), first ? &*first : nullptr);
            worst_ratio = std::max(worst_ratio, figures.ratio);
            if (first)
                worst_growth = std::max(worst_growth, figures.ratio / first->ratio);
            else
                first = figures;
        }
    }
    // The limits are only part of the printed text; the exit code does not depend on them.
    std::printf("worst both/fl %.2fx (at most 2.50x); worst growth of both/fl %.2fx (at most 1.20x)\n",
                worst_ratio, worst_growth);
    print_nested_memory(argc, argv);
    return 0;
}
